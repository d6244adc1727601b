// Bradford adaptation from the light on the Planckian locus (shifted off it
// by the tint) to the 6500 K reference white, in linear Display P3, scaled so
// white keeps a Rec. 709 luminance of 1.
#include "adjust/steps/WhiteBalanceMatrix.h"

#include <algorithm>
#include <cmath>

namespace orv::adjust {

namespace {

using M3 = std::array<double, 9>;

// Row-major Bradford cone matrix and its inverse. Applied to XYZ, it gives the cone responses that
// the white scaling works in.
constexpr M3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr M3 kBradfordInv = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                             0.0492912, -0.0085287, 0.0400428, 0.9684867};
// Linear Display P3 to XYZ and back, both row-major.
constexpr M3 kXyzFromP3 = {0.4865709, 0.2656677, 0.1982173, 0.2289746, 0.6917385,
                           0.0792869, 0.0000000, 0.0451134, 1.0439444};
constexpr M3 kP3FromXyz = {2.4934969, -0.9313836, -0.4027108, -0.8294890, 1.7626641,
                           0.0236247, 0.0358458, -0.0761724, 0.9568845};

// Row-major product a·b, so mul(a, b) applied to a colour means b first, then a.
M3 mul(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

std::array<double, 3> apply(const M3& m, double x, double y, double z) {
    return {m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z, m[6] * x + m[7] * y + m[8] * z};
}

// Planckian locus in CIE 1931 xy (Kim et al. 2002 cubic splines).
std::array<double, 2> cctToXY(double t) {
    // Kept inside 1667..25000 K. A NaN fails the first test and becomes 25000.
    if (!(t < 25000.0)) t = 25000.0;
    if (t < 1667.0) t = 1667.0;
    double t2 = t * t, t3 = t2 * t;
    double x = t <= 4000.0 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                           : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
    double x2 = x * x, x3 = x2 * x;
    double y;
    if (t <= 2222.0) y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (t <= 4000.0) y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

std::array<double, 2> toUV(std::array<double, 2> xy) {
    double d = -2.0 * xy[0] + 12.0 * xy[1] + 3.0;
    return {4.0 * xy[0] / d, 6.0 * xy[1] / d};
}

}  // namespace

std::array<double, 9> whiteBalanceMatrix(double temp, double tint) {
    auto xy0 = cctToXY(temp);
    // The locus tangent comes from a ±20 K difference in CIE 1960 uv.
    auto uvm = toUV(cctToXY(temp - 20.0)), uvp = toUV(cctToXY(temp + 20.0));
    double du = uvp[0] - uvm[0], dv = uvp[1] - uvm[1];
    double len = std::hypot(du, dv);
    double x = xy0[0], y = xy0[1];
    // Near the clamp limits both samples land on the same temperature (for any temp of 25020 or
    // more), so the tangent has zero length and the tint is ignored.
    if (len >= 1e-12) {
        double tn = std::clamp(std::isfinite(tint) ? tint : 0.0, -100.0, 100.0);
        // A tint of ±100 moves the white 0.035 along the locus normal, with the sign reversed.
        double duv = -0.035 * tn / 100.0;
        auto uv = toUV(xy0);
        double u = uv[0] + duv * (-dv / len), v = uv[1] + duv * (du / len);
        double den = 2.0 * u - 8.0 * v + 4.0;
        x = 3.0 * u / den;
        y = 2.0 * v / den;
    }
    // Keeps the divisions finite for a white whose y is near 0.
    double yy = y > 1e-6 ? y : 1e-6;
    auto src = apply(kBradford, x / yy, 1.0, (1.0 - x - y) / yy);
    auto dst = apply(kBradford, 0.9685832298130608, 1.0, 1.1210545228883013);
    // Von Kries scaling: each cone response of the light is mapped to the reference white's
    // response.
    M3 d = {dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]};
    M3 m = mul(kP3FromXyz, mul(mul(kBradfordInv, mul(d, kBradford)), kXyzFromP3));
    // This is the luminance, with Rec. 709 weights, that the matrix gives to white (1,1,1), taken
    // as the weighted row sums. Dividing by it brings that luminance back to 1.
    double s = 0.2126 * (m[0] + m[1] + m[2]) + 0.7152 * (m[3] + m[4] + m[5]) + 0.0722 * (m[6] + m[7] + m[8]);
    if (s > 1e-6)
        for (double& e : m) e /= s;
    return m;
}

}  // namespace orv::adjust
