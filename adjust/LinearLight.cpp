/*
 * Computes the sRGB curves exactly in double, and fills tables of kSize+1 samples once, so an
 * interpolating lookup may read index kSize.
 */
#include "adjust/LinearLight.h"

#include <cmath>

namespace orv::adjust {

float srgbToLinearExact(float v) {
    double a = std::fabs(double(v));
    // Works on the magnitude and restores the sign with copysign, so -0.5 maps to minus the result
    // for 0.5.
    double r = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return float(std::copysign(r, double(v)));
}

float linearToSrgbExact(float v) {
    double a = std::fabs(double(v));
    double r = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055;
    return float(std::copysign(r, double(v)));
}

const SrgbTables& srgbTables() {
    // A function-local static, so the tables are built once on first use.
    static const SrgbTables tables = [] {
        SrgbTables t{};
        for (int i = 0; i <= SrgbTables::kSize; ++i) {
            float v = float(i) / float(SrgbTables::kSize);
            t.toLinear[i] = srgbToLinearExact(v);
            t.toEncoded[i] = linearToSrgbExact(v);
        }
        return t;
    }();
    return tables;
}

}  // namespace orv::adjust
