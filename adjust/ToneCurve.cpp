/*
 * Builds a monotone cubic Hermite spline through up to five points and samples it into a
 * 4097-entry float table, which the header's operator() interpolates. evaluate is the exact spline
 * and is also used to fill the table. Outside the first and last point it is the straight line
 * along the end tangent.
 */
#include "adjust/ToneCurve.h"

#include <cmath>

namespace orv::adjust {

namespace {
constexpr int kTableSize = 4096;
}

ToneCurve::ToneCurve(const std::array<CurvePoint, 5>& points) {
    for (const CurvePoint& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        // Points stay in their given order, so a point whose x is not above the last kept x is
        // skipped, not sorted in; x 0, 0.5, 0.4, 1 keeps 0, 0.5, 1.
        if (!xs_.empty() && p.x <= xs_.back()) continue;
        xs_.push_back(p.x);
        ys_.push_back(p.y);
    }
    if (xs_.size() < 2) xs_ = {0.0, 1.0}, ys_ = {0.0, 1.0};
    const std::size_t n = xs_.size();
    std::vector<double> d(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) d[i] = (ys_[i + 1] - ys_[i]) / (xs_[i + 1] - xs_[i]);
    ms_.assign(n, 0.0);
    ms_[0] = d[0];
    ms_[n - 1] = d[n - 2];
    // Where the neighbouring secants differ in sign or one is flat, the knot is a local extreme
    // and gets a flat tangent; otherwise it gets their mean.
    for (std::size_t i = 1; i + 1 < n; ++i) ms_[i] = d[i - 1] * d[i] <= 0 ? 0.0 : 0.5 * (d[i - 1] + d[i]);
    // Fritsch-Carlson: limit the tangents so each segment stays monotone.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // A flat segment forces both of its end tangents flat, so the cubic cannot bulge between
        // two equal y values.
        if (d[i] == 0.0) { ms_[i] = ms_[i + 1] = 0.0; continue; }
        double a = ms_[i] / d[i], b = ms_[i + 1] / d[i];
        double s = a * a + b * b;
        if (s > 9.0) {
            double t = 3.0 / std::sqrt(s);
            ms_[i] = t * a * d[i];
            ms_[i + 1] = t * b * d[i];
        }
    }
    lo_ = float(xs_.front());
    hi_ = float(xs_.back());
    yLo_ = float(ys_.front());
    yHi_ = float(ys_.back());
    slopeLo_ = float(ms_.front());
    slopeHi_ = float(ms_.back());
    table_.resize(kTableSize + 1);
    scale_ = float(kTableSize) / (hi_ - lo_);
    for (int i = 0; i <= kTableSize; ++i)
        table_[i] = float(evaluate(double(lo_) + (double(hi_) - lo_) * i / kTableSize));
}

double ToneCurve::evaluate(double x) const {
    const std::size_t n = xs_.size();
    if (x <= xs_.front()) return ys_.front() + (x - xs_.front()) * ms_.front();
    if (x >= xs_.back()) return ys_.back() + (x - xs_.back()) * ms_.back();
    std::size_t i = 0;
    while (i + 2 < n && x > xs_[i + 1]) ++i;
    double h = xs_[i + 1] - xs_[i];
    double t = (x - xs_[i]) / h;
    double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * ys_[i] + (t3 - 2 * t2 + t) * h * ms_[i] +
           (-2 * t3 + 3 * t2) * ys_[i + 1] + (t3 - t2) * h * ms_[i + 1];
}

}  // namespace orv::adjust
