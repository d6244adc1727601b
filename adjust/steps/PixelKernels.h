#pragma once
// Per-pixel kernels the steps fuse into their passes; each is built once per
// setting (matrices, tables) and then only evaluated.
#include "adjust/Plan.h"
#include "imaging/filters/channel_table.h"
#include "imaging/filters/linear_light_chain.h"
#include "imaging/filters/pixel_kernel.h"
#include "imaging/filters/temperature_tint.h"

#include <algorithm>
#include <array>

namespace orv::adjust {

using imaging::filters::clamp01;
using imaging::filters::srgbDecodeTable;
using imaging::filters::srgbEncodeTable;

// Every component, alpha included, into 0...1.
inline void clampDomain(float* p) {
    for (int c = 0; c < 4; ++c) p[c] = clamp01(p[c]);
}

// A 3x3 matrix applied in linear light and clamped to 0...1 before returning
// to the sRGB curve (the white balance and the colour-head filtration).
struct LinearMatrix {
    float m[9];

    explicit LinearMatrix(const std::array<double, 9>& mm) {
        for (int i = 0; i < 9; ++i) m[i] = float(mm[i]);
    }
    void process(float* rgba, int n) const { imaging::filters::linearLightRows(m, true, rgba, n); }
    imaging::filters::LinearLightChain::Stage stage() const {
        imaging::filters::LinearLightChain::Stage s;
        std::copy(m, m + 9, s.m.begin());
        s.clamp = true;
        return s;
    }
};

// A row function from any filter with process(rgba, n).
template <class F>
RowFn rowOf(F filter) {
    return [filter = std::move(filter)](float* px, int width, int, int) { filter.process(px, width); };
}

}  // namespace orv::adjust
