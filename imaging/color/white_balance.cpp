// White-balance maths. Constants are the published ones at the precision
// given beside them; wbGains and wbMatrix share the same sense of
// temperature and tint so a setting found with one applies with the other.
#include "imaging/color/white_balance.h"

#include <algorithm>
#include <cmath>

namespace orv::imaging {

namespace {

using Mat3 = std::array<double, 9>;

Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return c;
}

std::array<double, 3> apply(const Mat3& m, double a, double b, double c) {
    return {m[0] * a + m[1] * b + m[2] * c, m[3] * a + m[4] * b + m[5] * c, m[6] * a + m[7] * b + m[8] * c};
}

// Bradford cone response and its inverse (seven decimals).
constexpr Mat3 kBradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr Mat3 kBradfordInv{0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                            0.0492912, -0.0085287, 0.0400428, 0.9684867};
// Linear Display P3 (D65) to CIE XYZ and back (seven decimals).
constexpr Mat3 kXYZfromP3{0.4865709, 0.2656677, 0.1982173, 0.2289746, 0.6917385,
                          0.0792869, 0.0000000, 0.0451134, 1.0439444};
constexpr Mat3 kP3fromXYZ{2.4934969, -0.9313836, -0.4027108, -0.8294890, 1.7626641,
                          0.0236247, 0.0358458, -0.0761724, 0.9568845};

// kelvinToRGB(6500): the reference white of the gains.
constexpr double kRefG = 0.9965101328455601;
constexpr double kRefB = 0.9805565033048651;
// XYZ (Y = 1) of cctToXY(6500): the reference white of the matrix.
constexpr double kRefX = 0.9685832298130608;
constexpr double kRefZ = 1.1210545228883013;

double clamp255(double v) { return v <= 0 ? 0.0 : (v > 255 ? 255.0 : v); }

struct Uv {
    double u, v;
};
Uv toUv(Chromaticity c) {
    const double d = -2 * c.x + 12 * c.y + 3;
    return {4 * c.x / d, 6 * c.y / d};
}

}  // namespace

Rgb3 kelvinToRGB(double kelvin) {
    const double t = kelvin / 100.0;
    double r, g, b;
    if (t <= 66) {
        r = 255;
        g = 99.4708025861 * std::log(t) - 161.1195681661;
    } else {
        r = 329.698727446 * std::pow(t - 60, -0.1332047592);
        g = 288.1221695283 * std::pow(t - 60, -0.0755148492);
    }
    if (t >= 66) b = 255;
    else if (t <= 19) b = 0;
    else b = 138.5177312231 * std::log(t - 10) - 305.0447927307;
    // A NaN channel (NaN or negative kelvin) falls to 0 like any value <= 0.
    auto unit = [](double v) { return std::isnan(v) ? 0.0 : clamp255(v) / 255.0; };
    return {unit(r), unit(g), unit(b)};
}

Chromaticity cctToXY(double kelvin) {
    double T = kelvin;
    if (!(T < 25000)) T = 25000;  // also NaN
    if (T < 1667) T = 1667;
    const double T2 = T * T, T3 = T2 * T;
    double x;
    if (T <= 4000) x = -0.2661239e9 / T3 - 0.2343589e6 / T2 + 0.8776956e3 / T + 0.179910;
    else x = -3.0258469e9 / T3 + 2.1070379e6 / T2 + 0.2226347e3 / T + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (T <= 2222) y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (T <= 4000) y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

Rgb3 wbGains(double temp, double tint) {
    const double T = std::clamp(std::isnan(temp) ? 6500.0 : temp, 2000.0, 12000.0);
    Rgb3 c = kelvinToRGB(T);
    c.r = std::max(c.r, 0.001);
    c.g = std::max(c.g, 0.001);
    c.b = std::max(c.b, 0.001);
    const double t = std::clamp(std::isnan(tint) ? 0.0 : tint / 100.0, -1.0, 1.0);

    double red = std::pow(1.0 / c.r, 1.35);
    double green = std::pow(kRefG / c.g, 1.35) * std::pow(2.2, -t);
    double blue = std::pow(kRefB / c.b, 1.35);

    // Soft limit: nearly unchanged near 1, never beyond 1/2.4..2.4.
    const double k = std::log(2.4);
    auto soft = [k](double q) { return std::exp(k * std::tanh(std::log(std::max(q, 0.001)) / k)); };
    red = soft(red);
    green = soft(green);
    blue = soft(blue);
    const double Y = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
    return {red / Y, green / Y, blue / Y};
}

namespace {

// XYZ (Y = 1) of an xy chromaticity; y held off zero.
std::array<double, 3> whiteXYZ(double x, double y) {
    const double yd = y > 1e-6 ? y : 1e-6;
    return {x / yd, 1.0, (1 - x - y) / yd};
}

// Cone responses of the white must stay at least this share of the
// reference white's, or the adaptation divides by (nearly) nothing: at low
// temperatures a strong magenta tint pushes the blue response through zero.
constexpr double kMinConeShare = 0.1;

}  // namespace

std::array<double, 9> wbMatrix(double temp, double tint) {
    const Chromaticity c0 = cctToXY(temp);
    const Uv uc = toUv(c0), um = toUv(cctToXY(temp - 20)), up = toUv(cctToXY(temp + 20));
    const double du = up.u - um.u, dv = up.v - um.v;
    const double L = std::hypot(du, dv);
    const auto dst = apply(kBradford, kRefX, 1, kRefZ);

    // The white shifted off the locus by `share` of the tint's full shift.
    const double tn = std::clamp(std::isnan(tint) ? 0.0 : tint, -100.0, 100.0);
    const double duv = -0.035 * tn / 100.0;
    auto shifted = [&](double share) -> Chromaticity {
        if (L < 1e-12) return c0;
        const double u = uc.u + share * duv * (-dv / L);
        const double v = uc.v + share * duv * (du / L);
        const double d = 2 * u - 8 * v + 4;
        return {3 * u / d, 2 * v / d};
    };
    auto cones = [&](Chromaticity c) {
        const auto w = whiteXYZ(c.x, c.y);
        return apply(kBradford, w[0], w[1], w[2]);
    };
    auto usable = [&](Chromaticity c) {
        const auto s = cones(c);
        for (int i = 0; i < 3; ++i)
            if (!(s[i] >= kMinConeShare * dst[i])) return false;
        return true;
    };
    // Shorten the shift to the largest that keeps the white usable; every
    // setting that is usable at full shift is left exactly as it was.
    Chromaticity c = shifted(1.0);
    if (!usable(c) && usable(c0)) {
        double lo = 0, hi = 1;
        for (int i = 0; i < 48; ++i) {
            const double mid = 0.5 * (lo + hi);
            (usable(shifted(mid)) ? lo : hi) = mid;
        }
        c = shifted(lo);
    } else if (!usable(c)) {
        c = c0;
    }
    const auto src = cones(c);
    const Mat3 D{dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]};

    const Mat3 A = mul(D, kBradford);
    const Mat3 B = mul(kBradfordInv, A);
    const Mat3 C = mul(B, kXYZfromP3);
    Mat3 M = mul(kP3fromXYZ, C);

    const double s = 0.2126 * (M[0] + M[1] + M[2]) + 0.7152 * (M[3] + M[4] + M[5]) + 0.0722 * (M[6] + M[7] + M[8]);
    if (s > 1e-6)
        for (double& m : M) m /= s;
    return M;
}

}  // namespace orv::imaging
