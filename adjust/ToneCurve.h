#pragma once
// A smooth curve through five points applied to each channel, tabulated once
// per setting. The curve is a monotone cubic (Fritsch-Carlson tangents)
// through the points, so it never overshoots between them; beyond the first
// and last point it continues along its end tangents, so extended-range
// values keep their order.
#include <array>
#include <vector>

namespace orv::adjust {

struct CurvePoint { double x, y; };

class ToneCurve {
public:
    // Points must have increasing x; points whose x does not increase are
    // dropped, and fewer than two usable points give the identity.
    explicit ToneCurve(const std::array<CurvePoint, 5>& points);

    // Exact evaluation of the spline (used to fill the table and by tests).
    double evaluate(double x) const;

    // Table lookup with linear interpolation inside [x first, x last].
    float operator()(float x) const {
        if (!(x > lo_ && x < hi_)) return extrapolate(x);  // also sends NaN away from the table
        float f = (x - lo_) * scale_;
        int i = int(f);
        float a = f - float(i);
        return table_[i] + a * (table_[i + 1] - table_[i]);
    }

private:
    float extrapolate(float x) const {
        return x <= lo_ ? yLo_ + (x - lo_) * slopeLo_ : yHi_ + (x - hi_) * slopeHi_;
    }

    std::vector<double> xs_, ys_, ms_;
    std::vector<float> table_;
    float lo_ = 0, hi_ = 1, scale_ = 1, yLo_ = 0, yHi_ = 1, slopeLo_ = 1, slopeHi_ = 1;
};

}  // namespace orv::adjust
