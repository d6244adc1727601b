/*
 * Warps the image backwards through sourceOf; a neutral setting or an empty image returns a copy
 * of the input.
 */
#include "imaging/filters/bump_distortion.h"

#include <algorithm>
#include <cmath>

namespace orv::imaging::filters {

PointF BumpDistortion::sourceOf(PointF p) const {
    if (!(radius > 0.0) || scale == 0.0) return p;
    double dx = p.x - center.x, dy = p.y - center.y;
    double r2 = (dx * dx + dy * dy) / (radius * radius);
    if (r2 >= 1.0) return p;
    double fall = (1.0 - r2) * (1.0 - r2);
    // Clamped at 0: with scale above 1, points near the centre all sample the centre.
    double f = std::max(0.0, 1.0 - scale * fall);
    return {center.x + dx * f, center.y + dy * f};
}

Image bumpDistortion(const Image& im, const BumpDistortion& b) {
    if (im.empty() || !(b.radius > 0.0) || b.scale == 0.0) return im;
    return warp(im, im.width(), im.height(), [&](PointF p) { return b.sourceOf(p); }, WarpEdges::Clamp);
}

}  // namespace orv::imaging::filters
