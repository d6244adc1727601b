/*
 * Builds the projective map from an image's rectangle onto a strictly convex quad, inverts it, and
 * warps the image by reading each output point through the inverse. A refused quad or a singular
 * matrix returns the input unchanged.
 */
#include "imaging/filters/perspective_transform.h"

#include <cmath>

namespace orv::imaging::filters {

namespace {
double cross(PointF o, PointF a, PointF b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}
}  // namespace

PointF Homography::apply(PointF p) const {
    double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

std::optional<Homography> Homography::inverse() const {
    const double* a = m;
    // c0, c1 and c2 are the cofactors of the first row. The determinant expands along that row,
    // and the inverse is the transposed cofactor matrix scaled by 1/det.
    double c0 = a[4] * a[8] - a[5] * a[7];
    double c1 = a[5] * a[6] - a[3] * a[8];
    double c2 = a[3] * a[7] - a[4] * a[6];
    double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    // A NaN or infinite determinant, or one too close to zero, gives no inverse.
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) return std::nullopt;
    Homography r;
    double inv = 1.0 / det;
    r.m[0] = c0 * inv;
    r.m[1] = (a[2] * a[7] - a[1] * a[8]) * inv;
    r.m[2] = (a[1] * a[5] - a[2] * a[4]) * inv;
    r.m[3] = c1 * inv;
    r.m[4] = (a[0] * a[8] - a[2] * a[6]) * inv;
    r.m[5] = (a[2] * a[3] - a[0] * a[5]) * inv;
    r.m[6] = c2 * inv;
    r.m[7] = (a[1] * a[6] - a[0] * a[7]) * inv;
    r.m[8] = (a[0] * a[4] - a[1] * a[3]) * inv;
    return r;
}

bool isStrictlyConvex(const Quad& q) {
    const PointF p[4] = {q.topLeft, q.topRight, q.bottomRight, q.bottomLeft};
    for (const PointF& v : p)
        if (!std::isfinite(v.x) || !std::isfinite(v.y)) return false;
    double area = 0;
    // Shoelace sum: twice the signed area, positive for one winding order and negative for the
    // other.
    for (int i = 0; i < 4; ++i) area += p[i].x * p[(i + 1) % 4].y - p[(i + 1) % 4].x * p[i].y;
    if (std::fabs(area) < 1e-9) return false;
    double sign = area > 0 ? 1.0 : -1.0;
    // Each run of three consecutive corners must turn the way the area's sign says; a zero turn
    // (collinear corners) or an opposite one refuses the quad.
    for (int i = 0; i < 4; ++i)
        if (sign * cross(p[i], p[(i + 1) % 4], p[(i + 2) % 4]) <= 0.0) return false;
    return true;
}

std::optional<Homography> rectToQuad(double width, double height, const Quad& q) {
    if (!(width > 0.0) || !(height > 0.0) || !isStrictlyConvex(q)) return std::nullopt;
    // Unit square (0,0),(1,0),(1,1),(0,1) onto the quad (the classic closed
    // form), then pre-scaled by the rectangle size.
    double x0 = q.topLeft.x, y0 = q.topLeft.y, x1 = q.topRight.x, y1 = q.topRight.y;
    double x2 = q.bottomRight.x, y2 = q.bottomRight.y, x3 = q.bottomLeft.x, y3 = q.bottomLeft.y;
    // sx and sy are zero for a parallelogram, which gives g = h = 0 and a plain affine map.
    double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    double den = dx1 * dy2 - dx2 * dy1;
    if (std::fabs(den) < 1e-300) return std::nullopt;
    double g = (sx * dy2 - dx2 * sy) / den;
    double h = (dx1 * sy - sx * dy1) / den;
    Homography H;
    // Dividing the first two columns by width and height turns the unit-square map into a
    // rectangle map. For width 200, x = 200 then acts like x = 1 and lands on the top right
    // corner.
    H.m[0] = (x1 - x0 + g * x1) / width;
    H.m[1] = (x3 - x0 + h * x3) / height;
    H.m[2] = x0;
    H.m[3] = (y1 - y0 + g * y1) / width;
    H.m[4] = (y3 - y0 + h * y3) / height;
    H.m[5] = y0;
    H.m[6] = g / width;
    H.m[7] = h / height;
    H.m[8] = 1.0;
    return H;
}

Image perspectiveTransform(const Image& im, const Quad& q) {
    if (im.empty()) return im;
    auto H = rectToQuad(im.width(), im.height(), q);
    if (!H) return im;
    // The warp asks where each output point reads from in the input, so it needs the
    // quad-to-rectangle direction.
    auto inv = H->inverse();
    if (!inv) return im;
    return warp(im, im.width(), im.height(), [&](PointF p) { return inv->apply(p); },
                WarpEdges::Transparent);
}

}  // namespace orv::imaging::filters
