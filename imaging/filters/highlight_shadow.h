#pragma once
// Highlight and shadow adjustment by a gain taken from the blurred luma.
//
//   Lb = clamp(gaussian(luma, radius), 0, 1)
//   gain = max(0, 1 + shadowAmount * (1 - Lb)^2)
//        * (1 - 0.5 * (1 - highlightAmount) * Lb^2)
//   rgb' = rgb * gain            (alpha unchanged)
//
// Highlight amount 1 and shadow amount 0 give gain 1 everywhere. A positive
// shadow amount lifts dark areas (up to doubling at black surroundings), a
// negative one darkens them; a highlight amount below 1 pulls bright areas
// down by up to half. Because the gain comes from the neighbourhood, not the
// pixel, local detail and hue survive.
#include "imaging/Image.h"
#include "imaging/PixelMemory.h"

#include <algorithm>
#include <vector>

namespace orv::imaging::filters {

struct HighlightShadow {
    float highlightAmount = 1.0f;  // 0...1, 1 = unchanged
    float shadowAmount = 0.0f;     // -1...1, 0 = unchanged
    float radius = 0.0f;           // sigma of the luma blur in pixels

    bool neutral() const { return highlightAmount == 1.0f && shadowAmount == 0.0f; }

    float gain(float blurredLuma) const {
        float l = std::clamp(blurredLuma, 0.0f, 1.0f);
        float s = 1.0f - l;
        float g = std::max(0.0f, 1.0f + shadowAmount * s * s);
        return g * (1.0f - 0.5f * (1.0f - highlightAmount) * l * l);
    }
    void applyPixel(float* px, float blurredLuma) const {
        float g = gain(blurredLuma);
        px[0] *= g; px[1] *= g; px[2] *= g;
    }
};

// The blurred luma plane the adjustment reads (one float per pixel).
Plane highlightShadowGuide(const Image& im, float radius);
// The same from the image's luma plane (lumaPlane), blurred in place.
Plane highlightShadowGuide(Plane luma, int width, int height, float radius);

Image highlightShadowAdjust(const Image& im, const HighlightShadow& hs);

}  // namespace orv::imaging::filters
