/*
 * Turns raw slider values into filter settings through signed easing curves, a signed power and a
 * clamp, and gives the factor by which spatial radii grow with image size.
 */
#include "adjust/SliderCurves.h"

#include <algorithm>
#include <cmath>

namespace orv::adjust {

double smoothSlider(double v, double k) {
    double c = std::clamp(v * k, -1.0, 1.0);
    // std::clamp passes NaN through unchanged, and c == c is false only for NaN, so a NaN slider
    // gives 0.
    if (!(c == c)) return 0.0;
    double m = std::fabs(c);
    return std::copysign(m * m * m * (m * (6.0 * m - 15.0) + 10.0), c);
}

double smoothSliderV2(double v, double k) {
    double c = std::clamp(v * k, -1.0, 1.0);
    if (!(c == c)) return 0.0;
    double m = std::fabs(c);
    return std::copysign(0.3 * m + 0.7 * m * m, c);
}

double powSigned(double v) {
    if (v == 0.0 || !(v == v)) return 0.0;
    return std::copysign(std::pow(std::fabs(v), 1.7), v);
}

double reach(double v) { return std::clamp(v, -kSliderReach, kSliderReach); }

// For example, a 4000 by 3000 image gives 4000 / 1600 = 2.5, and any side up to 1600 gives 1.
double radiusScale(int width, int height) {
    return std::max(1.0, double(std::max(width, height)) / 1600.0);
}

}  // namespace orv::adjust
