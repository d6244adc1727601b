#pragma once
// A colour negative with heavy film grain, made on all cores: the synthetic
// negative's densities shaken per pixel by a dye cloud the three channels
// share (up to ±0.25) and a little of each channel's own (up to ±0.06).
// Reduced by different amounts (a 1600-px preview, the 4096-px analysis
// decode) its grain averages out differently, so its percentiles, film base
// and end points move with the size it is measured at. The same picture
// every time: the noise is a hash of the pixel's place.
#include <cmath>
#include <cstdint>

#include "imaging/Image.h"
#include "imaging/Parallel.h"
#include "tests/support/fixtures.h"

namespace orv::test {

inline imaging::Image grainyNegative(int w, int h) {
    imaging::Image img = syntheticNegative(w, h);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::uint32_t state = 0x9E3779B9u * std::uint32_t(y + 1) ^ 0x85EBCA6Bu;
            auto uniform = [&] {
                state = state * 1664525u + 1013904223u;
                return float(state >> 8) / float(1u << 24);
            };
            for (int x = 0; x < w; ++x) {
                const float shared = 0.25f * (uniform() + uniform() - 1.0f);
                float* p = img.pixel(x, y);
                for (int c = 0; c < 3; ++c) p[c] *= std::pow(10.0f, -(shared + 0.12f * (uniform() - 0.5f)));
            }
        }
    });
    return img;
}

}  // namespace orv::test
