#pragma once
// Bump distortion: a radial bulge (scale > 0) or pinch (scale < 0) inside a
// circle. An output point p at distance r < radius from the centre c samples
// the source at
//
//   c + (p - c) * max(0, 1 - scale * (1 - (r / radius)^2)^2)
//
// so the centre is magnified by 1 / (1 - scale), the effect fades smoothly to
// nothing at the radius, and points outside the circle are unchanged. Scale 0
// or radius <= 0 is neutral.
#include "imaging/Image.h"
#include "imaging/filters/warp.h"

namespace orv::imaging::filters {

struct BumpDistortion {
    PointF center;
    double radius = 0;
    double scale = 0;

    PointF sourceOf(PointF p) const;
};

// Same size as the input; edges clamped.
Image bumpDistortion(const Image& im, const BumpDistortion& b);

}  // namespace orv::imaging::filters
