#pragma once
// Per-pixel kernels the steps fuse into their passes; each is built once per
// setting (matrices, tables) and then only evaluated.
#include "adjust/LinearLight.h"
#include "adjust/Plan.h"
#include "imaging/filters/luminance.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace orv::adjust {

// Brightness, contrast and saturation: saturation about the luma, then the
// additive brightness, then contrast about middle grey. Alpha unchanged.
struct ColorControls {
    float brightness = 0, contrast = 1, saturation = 1;
    void applyPixel(float* p) const {
        float y = imaging::filters::luma(p);
        for (int c = 0; c < 3; ++c) {
            float v = y + (p[c] - y) * saturation + brightness;
            p[c] = (v - 0.5f) * contrast + 0.5f;
        }
    }
};

// Into 0...1, NaN to 0 (std::clamp would pass NaN through to a table index).
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Every component, alpha included, into 0...1.
inline void clampDomain(float* p) {
    for (int c = 0; c < 4; ++c) p[c] = clamp01(p[c]);
}

// A 3x3 matrix applied in linear light and clamped to 0...1 before returning
// to the sRGB curve (the white balance and the colour-head filtration).
struct LinearMatrix {
    float m[9];
    const SrgbTables* tables = &srgbTables();
    void applyPixel(float* p) const {
        float r = srgbToLinear(p[0]), g = srgbToLinear(p[1]), b = srgbToLinear(p[2]);
        float o[3] = {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b,
                      m[6] * r + m[7] * g + m[8] * b};
        for (int c = 0; c < 3; ++c) p[c] = tableLookup(tables->toEncoded, clamp01(o[c]));
        p[3] = clamp01(p[3]);
    }
};

// Each colour component raised to a power (odd-symmetric for negatives).
class GammaTable {
public:
    explicit GammaTable(float power);
    float operator()(float v) const;
private:
    float power_;
    std::vector<float> table_;
};

// Applies a per-pixel functor over a row.
template <class K>
RowFn rowOf(K kernel) {
    return [kernel = std::move(kernel)](float* px, int width, int, int) {
        for (int x = 0; x < width; ++x) kernel.applyPixel(px + 4 * x);
    };
}

}  // namespace orv::adjust
