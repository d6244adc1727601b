/*
 * Builds a fixed 600 × 400 test image. It writes a faint grey ramp first, then paints each fault
 * over it through the set lambda, which changes RGB and leaves alpha at 1. The constants give
 * tests the exact places to check.
 */
#pragma once
// A 600 × 400 positive with the faults retouching removes: a bright hair
// 300 × 1, 2 × 2 specks, a dark spot, a red eye and a dark scratch, on a grey
// background with a faint ramp.
#include "imaging/Image.h"

#include <cmath>

namespace orv::test {

struct RetouchScene {
    static constexpr float kBackground = 0.45f;
    static constexpr int kHairRow = 100, kHairX0 = 150, kHairX1 = 449;
    static constexpr int kSpeckXs[3] = {100, 300, 520};
    static constexpr int kSpeckY = 200;
    static constexpr int kSpotX = 450, kSpotY = 250, kSpotR = 5;
    static constexpr int kEyeX = 80, kEyeY = 320, kEyeR = 6;
    static constexpr int kScratchY = 330, kScratchX0 = 180, kScratchX1 = 330;

    // The background runs from 0.45 at the top-left to 0.45 + 0.02·599/600 + 0.01·399/400 ≈ 0.4799
    // at the bottom-right.
    static float background(int x, int y) { return kBackground + 0.02f * float(x) / 600 + 0.01f * float(y) / 400; }

    static imaging::Image make() {
        imaging::Image im(600, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x) {
                float* p = im.pixel(x, y);
                p[0] = p[1] = p[2] = background(x, y);
                p[3] = 1;
            }
        auto set = [&](int x, int y, float r, float g, float b) {
            float* p = im.pixel(x, y);
            p[0] = r, p[1] = g, p[2] = b;
        };
        // Both hair bounds are inclusive: x from 150 to 449 is 300 pixels on row 100.
        for (int x = kHairX0; x <= kHairX1; ++x) set(x, kHairRow, 0.95f, 0.95f, 0.95f);
        for (int sx : kSpeckXs)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) set(sx + dx, kSpeckY + dy, 1, 1, 1);
        for (int y = -kSpotR; y <= kSpotR; ++y)
            for (int x = -kSpotR; x <= kSpotR; ++x)
                if (x * x + y * y <= kSpotR * kSpotR) set(kSpotX + x, kSpotY + y, 0.1f, 0.1f, 0.1f);
        for (int y = -kEyeR; y <= kEyeR; ++y)
            for (int x = -kEyeR; x <= kEyeR; ++x)
                if (x * x + y * y <= kEyeR * kEyeR) set(kEyeX + x, kEyeY + y, 200 / 255.f, 40 / 255.f, 40 / 255.f);
        // The scratch is three rows, 329 to 331, each 151 pixels wide (x from 180 to 330
        // inclusive).
        for (int y = kScratchY - 1; y <= kScratchY + 1; ++y)
            for (int x = kScratchX0; x <= kScratchX1; ++x) set(x, y, 0.15f, 0.15f, 0.15f);
        return im;
    }
};

}  // namespace orv::test
