#pragma once
// Perspective transform: the projective map that sends the corners of a
// width x height image to four given points (y down). A quadrilateral that is
// not strictly convex (corners crossed, folded or collapsed) has no usable
// projective map and is refused rather than inverted into a singular one.
#include "imaging/Image.h"
#include "imaging/filters/warp.h"

#include <optional>

namespace orv::imaging::filters {

struct Quad {
    PointF topLeft, topRight, bottomRight, bottomLeft;
};

// 3x3 projective matrix, row order: (x, y, 1) -> (m0 x + m1 y + m2, ...) / w.
struct Homography {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    PointF apply(PointF p) const;
    std::optional<Homography> inverse() const;
};

// True when the four corners, in order, turn the same way and enclose area.
bool isStrictlyConvex(const Quad& q);

// The map from the rectangle [0,w] x [0,h] onto the quad; none when the quad
// is not strictly convex or the rectangle is empty.
std::optional<Homography> rectToQuad(double width, double height, const Quad& q);

// The image drawn onto the quad, in a frame of the input's size (outside the
// quad is transparent); the input itself when the quad is refused.
Image perspectiveTransform(const Image& im, const Quad& q);

}  // namespace orv::imaging::filters
