#pragma once
// A tone curve through a few control points, our formula for the platform's
// "tone curve" filter (which takes five points):
// - points that are not finite are dropped; the rest are sorted by x, and
//   points sharing one x are merged into one whose y is the mean of theirs;
// - between points: the monotone cubic of Fritsch and Carlson (Hermite
//   segments whose tangents are limited so that no segment overshoots its end
//   values: a curve through rising points rises everywhere, a flat stretch
//   stays flat);
// - beyond the first and last point the curve continues in a straight line
//   with its end tangent, so extended-range values keep a sensible order;
// - one distinct point gives a constant, no points the identity.
// The same curve acts on red, green and blue; alpha is untouched.
#include <memory>
#include <span>
#include <vector>

#include "imaging/filters/channel_table.h"

namespace orv::imaging::filters {

struct CurvePoint {
    double x = 0, y = 0;
};

class ToneCurve {
public:
    ToneCurve() = default;  // the identity
    explicit ToneCurve(std::span<const CurvePoint> points);
    ToneCurve(std::initializer_list<CurvePoint> points)
        : ToneCurve(std::span<const CurvePoint>(points.begin(), points.size())) {}

    // The exact curve (no table).
    double evaluate(double x) const;
    // The knots after sorting and merging, and their tangents.
    const std::vector<double>& knotsX() const { return knots_->x; }
    const std::vector<double>& knotsY() const { return knots_->y; }
    const std::vector<double>& tangents() const { return knots_->m; }

    bool isIdentity() const { return identity_; }
    // The curve as a lookup table for pixel loops.
    const ChannelTable& table() const { return table_; }
    void process(float* rgba, int n) const { table_.process(rgba, n); }

private:
    struct Knots {
        std::vector<double> x, y, m;
        double evaluate(double v) const;
    };
    // Shared and immutable, so the table's function stays valid in copies.
    std::shared_ptr<const Knots> knots_ = std::make_shared<Knots>();
    bool identity_ = true;
    ChannelTable table_;
};

}  // namespace orv::imaging::filters
