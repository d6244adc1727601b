#pragma once
// Per-pixel kernels the steps fuse into their passes; each is built once per
// setting (matrices, tables) and then only evaluated.
#include "adjust/Plan.h"
#include "imaging/filters/channel_table.h"

#include <array>

namespace orv::adjust {

// Into 0...1, NaN to 0 (std::clamp would pass NaN on).
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Every component, alpha included, into 0...1.
inline void clampDomain(float* p) {
    for (int c = 0; c < 4; ++c) p[c] = clamp01(p[c]);
}

// The sRGB transfer curve both ways, as tables (exact outside 0...1).
const imaging::filters::ChannelTable& srgbDecodeTable();
const imaging::filters::ChannelTable& srgbEncodeTable();

// A 3x3 matrix applied in linear light and clamped to 0...1 before returning
// to the sRGB curve (the white balance and the colour-head filtration).
struct LinearMatrix {
    float m[9];
    const imaging::filters::ChannelTable* decode = &srgbDecodeTable();
    const imaging::filters::ChannelTable* encode = &srgbEncodeTable();

    explicit LinearMatrix(const std::array<double, 9>& mm) {
        for (int i = 0; i < 9; ++i) m[i] = float(mm[i]);
    }
    void process(float* rgba, int n) const;

    // One pixel; process() does eight at a time where the processor allows.
    void processOne(float* p) const {
        const imaging::filters::ChannelTable& dec = *decode;
        const imaging::filters::ChannelTable& enc = *encode;
        float r = dec(p[0]), g = dec(p[1]), b = dec(p[2]);
        p[0] = enc(clamp01(m[0] * r + m[1] * g + m[2] * b));
        p[1] = enc(clamp01(m[3] * r + m[4] * g + m[5] * b));
        p[2] = enc(clamp01(m[6] * r + m[7] * g + m[8] * b));
        p[3] = clamp01(p[3]);
    }
};

// A row function from any filter with process(rgba, n).
template <class F>
RowFn rowOf(F filter) {
    return [filter = std::move(filter)](float* px, int width, int, int) { filter.process(px, width); };
}

}  // namespace orv::adjust
