#pragma once
// Vignette: a radial gain, darkening (intensity > 0) or lightening
// (intensity < 0) towards the corners.
//
//   rho = distance from the centre / half the diagonal   (0 centre, 1 corner)
//   u   = clamp(rho * 2 / radius, 0, 1)
//   w   = u^3 (6u^2 - 15u + 10)                          smooth ramp
//   rgb' = rgb * max(0, 1 - intensity * w)               alpha unchanged
//
// Intensity 0 is neutral; with radius 1.5 the ramp reaches full strength at
// three quarters of the way to the corner; radius <= 0 gives a hard edge at
// the centre.
#include "imaging/Image.h"

namespace orv::imaging::filters {

struct Vignette {
    float intensity = 0.0f;
    float radius = 1.0f;

    // Gain at pixel centre (x + 0.5, y + 0.5) of a width x height image.
    float gain(int x, int y, int width, int height) const;
};

Image vignette(const Image& im, const Vignette& v);

}  // namespace orv::imaging::filters
