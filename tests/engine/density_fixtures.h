#pragma once
// Synthetic negatives made at run time for the density tests and benchmark.
#include <array>
#include <cmath>

#include "imaging/Image.h"

namespace orv::test {

// Clear-film transmission of an orange-masked colour negative.
inline constexpr std::array<float, 3> kOrangeBase = {0.8f, 0.5f, 0.3f};

// Red and blue densities of a grey scene patch, affine in its green density.
inline float wedgeRed(float dg) { return 0.9f * dg + 0.05f; }
inline float wedgeBlue(float dg) { return 1.1f * dg + 0.02f; }

struct WedgeLayout {
    int x0, x1, y0, y1;   // the wedge; clear film (the base) around it
    float dgLo, dgHi;     // green density at x0 and at x1 - 1
    float greenDensity(int x) const { return dgLo + (dgHi - dgLo) * float(x - x0) / float(x1 - 1 - x0); }
};

inline WedgeLayout wedgeLayout(int w, int h) {
    return {w / 10, w - w / 10, h / 10, h - h / 10, 0.1f, 1.0f};
}

// An orange base around a grey wedge whose green density rises from left to
// right (the scene gets brighter); each channel is multiplied by `gain`, as a
// different scanner light would.
inline imaging::Image makeWedgeNegative(int w, int h, std::array<float, 3> gain = {1, 1, 1}) {
    const WedgeLayout L = wedgeLayout(w, h);
    imaging::Image img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            std::array<float, 3> d{0, 0, 0};
            if (x >= L.x0 && x < L.x1 && y >= L.y0 && y < L.y1) {
                const float dg = L.greenDensity(x);
                d = {wedgeRed(dg), dg, wedgeBlue(dg)};
            }
            for (int c = 0; c < 3; ++c) p[c] = gain[c] * kOrangeBase[c] * std::pow(10.0f, -d[c]);
            p[3] = 1;
        }
    }
    return img;
}

}  // namespace orv::test
