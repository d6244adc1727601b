#pragma once
// A run of per-pixel steps on sRGB-curve encoded values (Display P3 or sRGB)
// done as one: a curve on the encoded values (the same on red, green and
// blue), the decoding to linear light, one or more 3×3 matrices (each held
// to 0..1 after it or not), and the encoding back. Light stays linear from
// one matrix to the next, so two linear-light steps in a row cost one
// decoding and one encoding instead of two of each, and the curve is folded
// into the decoding table. The numbers are those of the steps one after
// another up to the tables' interpolation (below 1e-5).
#include <array>
#include <functional>
#include <vector>

#include "imaging/filters/channel_table.h"

namespace orv::imaging::filters {

class LinearLightChain {
public:
    struct Stage {
        std::array<float, 9> m;  // row-major: out_i = Σ m[3i + j] in_j
        bool clamp = false;      // the linear result (and alpha) held to 0..1, NaN to 0
    };

    // `curve` maps encoded values to encoded values before the decoding;
    // empty: none. `stages` must not be empty.
    LinearLightChain(std::function<float(float)> curve, std::vector<Stage> stages);

    void process(float* rgba, int n) const;

private:
    void pixel(float* p) const;

    ChannelTable in_;  // encoded -> the curve -> linear light
    std::vector<Stage> stages_;
    bool clampAlpha_ = false;
};

}  // namespace orv::imaging::filters
