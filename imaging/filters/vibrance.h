#pragma once
// Vibrance: saturation about the luma, weighted towards colours that are
// still dull.
//
//   s = clamp(max(r,g,b) - min(r,g,b), 0, 1)
//   k = max(0, 1 + amount * (1 - s)^2)
//   rgb' = Y + (rgb - Y) * k          Y = Rec. 709 luma, alpha unchanged
//
// Amount 0 is neutral; greys (s = 0) take the full amount, fully saturated
// colours (s = 1) none, so skin and skies do not run into clipping.
#include "imaging/Image.h"
#include "imaging/filters/luminance.h"

#include <algorithm>

namespace orv::imaging::filters {

struct Vibrance {
    float amount = 0.0f;  // neutral 0

    bool isNeutral() const { return amount == 0.0f; }
    void process(float* rgba, int n) const {
        for (int i = 0; i < n; ++i) applyPixel(rgba + 4 * i);
    }

    void applyPixel(float* px) const {
        float mx = std::max(px[0], std::max(px[1], px[2]));
        float mn = std::min(px[0], std::min(px[1], px[2]));
        float s = std::clamp(mx - mn, 0.0f, 1.0f);
        float k = std::max(0.0f, 1.0f + amount * (1.0f - s) * (1.0f - s));
        float y = luma(px);
        px[0] = y + (px[0] - y) * k;
        px[1] = y + (px[1] - y) * k;
        px[2] = y + (px[2] - y) * k;
    }
};

Image vibrance(const Image& im, float amount);

}  // namespace orv::imaging::filters
