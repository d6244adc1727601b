// Lens and perspective geometry: distortion, keystone, then rotate, scale,
// aspect and shift, all resolved into one inverse map so the image is
// resampled once. Coordinates are pixels, y down; "clockwise" is as seen.
#include "adjust/steps/GeometryShaping.h"
#include "adjust/steps/Steps.h"
#include "imaging/filters/bump_distortion.h"
#include "imaging/filters/perspective_transform.h"
#include "imaging/filters/warp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::adjust {

using imaging::Image;
using imaging::filters::PointF;

GeometrySetting geometrySetting(const EditParams& p) {
    GeometrySetting g;
    g.vertical = readParam(p, "pVertical");
    g.horizontal = readParam(p, "pHorizontal");
    g.rotate = readParam(p, "pRotate");
    g.aspect = readParam(p, "pAspect");
    g.scale = readParam(p, "pScale");
    g.offsetX = readParam(p, "pOffsetX");
    g.offsetY = readParam(p, "pOffsetY");
    g.distortion = readParam(p, "pDistortion");
    g.constrain = readParam(p, "pConstrain") > 0.5;
    return g;
}

bool GeometrySetting::active() const {
    return vertical != 0 || horizontal != 0 || rotate != 0 || aspect != 0 || offsetX != 0 || offsetY != 0 ||
           distortion != 0 || std::fabs(scale - 100.0) > 0.001;
}

std::optional<GeometryMap> geometryMap(const GeometrySetting& g, int width, int height) {
    const double w = width, h = height;
    GeometryMap m;
    m.width = w;
    m.height = h;
    m.center = {w / 2, h / 2};
    const double d = std::hypot(w, h);
    if (g.distortion != 0) m.bump = imaging::filters::BumpDistortion{m.center, 0.62 * d, g.distortion / -100.0 * 0.35};

    // The image's corners after the keystone (the whole frame without one).
    imaging::filters::Quad quad{{0, 0}, {w, 0}, {w, h}, {0, h}};
    if (g.vertical != 0 || g.horizontal != 0) {
        double a = g.vertical / 100.0 * w * 0.18, e = g.horizontal / 100.0 * h * 0.18;
        quad = {{-a, e}, {w + a, -e}, {w - a, h + e}, {a, h - e}};
        auto H = imaging::filters::rectToQuad(w, h, quad);
        if (!H) return std::nullopt;  // corners crossed: no usable transform
        auto inv = H->inverse();
        if (!inv) return std::nullopt;
        m.keystoneInverse = *inv;
    }

    double s = g.scale / 100.0;
    if (g.constrain) s *= 1 + std::fabs(g.rotate) / 45.0 * 0.22 + (std::fabs(g.horizontal) + std::fabs(g.vertical)) / 100.0 * 0.28;
    double q = g.aspect / 100.0 * 0.3;
    double sx = (1 + q) * s, sy = (1 - q) * s;
    // A zero or negative factor collapses or mirrors the frame.
    if (!(sx > 1e-9) || !(sy > 1e-9) || !std::isfinite(sx) || !std::isfinite(sy)) return std::nullopt;
    double th = g.rotate * std::numbers::pi / 180.0;
    double cs = std::cos(th), sn = std::sin(th);
    m.shift = {g.offsetX / 100.0 * w * 0.5, g.offsetY / 100.0 * h * 0.5};
    // forward: p' = c + shift + R * S * (p - c), R = [[cs, -sn], [sn, cs]]
    m.forward = {cs * sx, -sn * sy, sn * sx, cs * sy};
    m.inverse = {cs / sx, sn / sx, -sn / sy, cs / sy};

    // An output frame that misses every transformed corner's bounding box
    // would be empty.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (PointF p : {quad.topLeft, quad.topRight, quad.bottomRight, quad.bottomLeft}) {
        PointF f = m.applyAffine(p);
        x0 = std::min(x0, f.x); y0 = std::min(y0, f.y);
        x1 = std::max(x1, f.x); y1 = std::max(y1, f.y);
    }
    if (!(x1 > 0 && y1 > 0 && x0 < w && y0 < h)) return std::nullopt;
    return m;
}

PointF GeometryMap::applyAffine(PointF p) const {
    double dx = p.x - center.x, dy = p.y - center.y;
    return {center.x + shift.x + forward[0] * dx + forward[1] * dy,
            center.y + shift.y + forward[2] * dx + forward[3] * dy};
}

PointF GeometryMap::beforeAffine(PointF p) const {
    double dx = p.x - center.x - shift.x, dy = p.y - center.y - shift.y;
    return {center.x + inverse[0] * dx + inverse[1] * dy, center.y + inverse[2] * dx + inverse[3] * dy};
}

Image applyGeometry(const Image& src, const GeometrySetting& g) {
    if (src.width() <= 4 || src.height() <= 4) return src;
    auto map = geometryMap(g, src.width(), src.height());
    if (!map) return src;
    const GeometryMap m = *map;
    const bool bump = m.bump.has_value();
    auto inverse = [&](PointF p) -> PointF {
        PointF q = m.beforeAffine(p);
        if (m.keystoneInverse) q = m.keystoneInverse->apply(q);
        if (!bump) return q;
        // The distortion's input is the clamped frame, its output cut to it.
        if (q.x < 0 || q.y < 0 || q.x > m.width || q.y > m.height) return {NAN, NAN};
        return m.bump->sourceOf(q);
    };
    // Outside the frame is transparent; a distorted frame samples clamped.
    const imaging::filters::WarpEdges edges =
        bump ? imaging::filters::WarpEdges::Clamp : imaging::filters::WarpEdges::Transparent;
    Image out = imaging::filters::warp(src, src.width(), src.height(), inverse, edges);
    return out;
}

bool geometryRuns(const StepContext& c) { return geometrySetting(c.params).active(); }

void addGeometry(StepContext& c, Plan& plan) {
    GeometrySetting g = geometrySetting(c.params);
    plan.whole(3, [g](const Image& im) { return applyGeometry(im, g); },
               [](const Image& im) { return im.width() > 4 && im.height() > 4; });
}

}  // namespace orv::adjust
