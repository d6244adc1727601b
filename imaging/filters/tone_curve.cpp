/*
 * Turns raw control points into sorted, merged knots with monotone tangents, then evaluates the
 * Hermite segments between them. The constructor flags the exact identity and otherwise builds a
 * lookup table whose function captures the shared knots. evaluate uses the knots directly.
 */
#include "imaging/filters/tone_curve.h"

#include <algorithm>
#include <cmath>

namespace orv::imaging::filters {

namespace {

// Tangents of the monotone cubic: the mean of the neighbouring secants, 0 at a
// local extremum or on a flat stretch, then scaled down where a segment would
// overshoot (alpha² + beta² > 9).
std::vector<double> monotoneTangents(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    std::vector<double> m(n, 0.0);
    // With fewer than two knots there is no secant, and all tangents stay zero.
    if (n < 2) return m;
    std::vector<double> d(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) d[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
    // Each end tangent is the secant of its one neighbouring segment.
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (std::size_t k = 1; k + 1 < n; ++k)
        m[k] = (d[k - 1] * d[k] <= 0) ? 0.0 : (d[k - 1] + d[k]) / 2;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // A flat segment forces both of its end tangents to zero, so it stays flat.
        if (d[k] == 0) { m[k] = m[k + 1] = 0; continue; }
        const double a = m[k] / d[k], b = m[k + 1] / d[k];
        if (a < 0) m[k] = 0;
        if (b < 0) m[k + 1] = 0;
        const double s = a * a + b * b;
        // For example, a = b = 3 gives s = 18 and t ≈ 0.707, so both tangents shrink to about
        // 2.12·d.
        if (s > 9) {
            const double t = 3 / std::sqrt(s);
            m[k] = t * a * d[k];
            m[k + 1] = t * b * d[k];
        }
    }
    return m;
}

}  // namespace

ToneCurve::ToneCurve(std::span<const CurvePoint> points) {
    std::vector<CurvePoint> pts;
    for (const auto& p : points)
        if (std::isfinite(p.x) && std::isfinite(p.y)) pts.push_back(p);
    std::stable_sort(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    auto knots = std::make_shared<Knots>();
    for (std::size_t i = 0; i < pts.size();) {
        std::size_t j = i;
        double sum = 0;
        while (j < pts.size() && pts[j].x == pts[i].x) sum += pts[j++].y;
        knots->x.push_back(pts[i].x);
        knots->y.push_back(sum / double(j - i));
        i = j;
    }
    knots->m = monotoneTangents(knots->x, knots->y);
    // No knots is the identity. One knot is a constant, so it is not.
    identity_ = knots->x.empty();
    if (knots->x.size() >= 2) {
        identity_ = true;
        for (std::size_t k = 0; k < knots->x.size(); ++k)
            identity_ = identity_ && knots->x[k] == knots->y[k] && knots->m[k] == 1.0;
    }
    knots_ = knots;
    // The lambda holds its own shared_ptr, so copies of the table keep the knots alive.
    if (!identity_) table_ = ChannelTable([knots](float v) { return float(knots->evaluate(v)); });
}

double ToneCurve::evaluate(double x) const { return knots_->evaluate(x); }

double ToneCurve::Knots::evaluate(double v) const {
    const std::size_t n = x.size();
    if (n == 0) return v;
    if (n == 1) return y[0];
    // A NaN input passes through unchanged.
    if (std::isnan(v)) return v;
    if (v <= x[0]) return y[0] + m[0] * (v - x[0]);
    if (v >= x[n - 1]) return y[n - 1] + m[n - 1] * (v - x[n - 1]);
    // Because v lies strictly inside the knots here, k is the segment with x[k] <= v < x[k+1].
    const std::size_t k = std::size_t(std::upper_bound(x.begin(), x.end(), v) - x.begin()) - 1;
    const double h = x[k + 1] - x[k];
    // The cubic Hermite basis, in t from 0 to 1 across the segment.
    const double t = (v - x[k]) / h, t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * h * m[k] + (-2 * t3 + 3 * t2) * y[k + 1] +
           (t3 - t2) * h * m[k + 1];
}

}  // namespace orv::imaging::filters
