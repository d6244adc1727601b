#include "imaging/color/ColorSpaces.h"

#include "imaging/simd/Avx2.h"

#include "imaging/Parallel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orv::imaging {

Mat3 Mat3::operator*(const Mat3& o) const {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += double(m[3 * i + k]) * o.m[3 * k + j];
            r.m[3 * i + j] = float(s);
        }
    return r;
}

Mat3 Mat3::inverse() const {
    const auto& a = m;
    double c00 = double(a[4]) * a[8] - double(a[5]) * a[7];
    double c01 = double(a[5]) * a[6] - double(a[3]) * a[8];
    double c02 = double(a[3]) * a[7] - double(a[4]) * a[6];
    double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    if (det == 0) return identity();
    double k = 1.0 / det;
    Mat3 r;
    r.m = {float(c00 * k), float((double(a[2]) * a[7] - double(a[1]) * a[8]) * k),
           float((double(a[1]) * a[5] - double(a[2]) * a[4]) * k),
           float(c01 * k), float((double(a[0]) * a[8] - double(a[2]) * a[6]) * k),
           float((double(a[2]) * a[3] - double(a[0]) * a[5]) * k),
           float(c02 * k), float((double(a[1]) * a[6] - double(a[0]) * a[7]) * k),
           float((double(a[0]) * a[4] - double(a[1]) * a[3]) * k)};
    return r;
}

namespace {

struct Primaries {
    double rx, ry, gx, gy, bx, by;
};
constexpr double kWhiteX = 0.3127, kWhiteY = 0.3290;  // D65

Primaries primariesOf(ColorSpace s) {
    switch (s) {
        case ColorSpace::DisplayP3: return {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
        case ColorSpace::AdobeRGB: return {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
        case ColorSpace::SRGB: break;
    }
    return {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
}

// The classic construction: columns are the primaries' XYZ, scaled so that
// RGB (1,1,1) lands on the white point. Done in double, stored as float.
Mat3 buildRgbToXyz(ColorSpace s) {
    Primaries p = primariesOf(s);
    double P[3][3] = {{p.rx / p.ry, p.gx / p.gy, p.bx / p.by},
                      {1, 1, 1},
                      {(1 - p.rx - p.ry) / p.ry, (1 - p.gx - p.gy) / p.gy, (1 - p.bx - p.by) / p.by}};
    double W[3] = {kWhiteX / kWhiteY, 1.0, (1 - kWhiteX - kWhiteY) / kWhiteY};
    // Solve P · S = W by Cramer's rule.
    auto det3 = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double d = det3(P), S[3];
    for (int c = 0; c < 3; ++c) {
        double Q[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) Q[i][j] = j == c ? W[i] : P[i][j];
        S[c] = det3(Q) / d;
    }
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[3 * i + j] = float(P[i][j] * S[j]);
    return r;
}

constexpr double kAdobeGamma = 563.0 / 256.0;

// Curves as tables with linear interpolation. Decoding indexes by the
// encoded value; encoding indexes by sqrt(linear), which spreads the entries
// where the curve bends hardest (near black), keeping the error below 1e-6
// for sRGB. Every curve here is odd (negative values mirror positive ones),
// so the table serves |v| up to 2 — developed images often reach a little
// past black and white — and only values further out run the exact formula.
constexpr int kCurveSteps = 4096;  // per unit of the index
constexpr float kCurveReach = 2.0f;

}  // namespace

struct detail::CurveTable {
    std::vector<float> t;
    float (*exact)(float);
    bool bySqrt;
    float lowExactBelow;  // magnitudes below this use the exact formula

    CurveTable(float (*f)(float), bool sqrtIndex, float lowExact) : exact(f), bySqrt(sqrtIndex), lowExactBelow(lowExact) {
        const double top = sqrtIndex ? std::sqrt(double(kCurveReach)) : double(kCurveReach);
        const int steps = int(std::ceil(top * kCurveSteps));
        t.resize(std::size_t(steps) + 2);
        for (int i = 0; i <= steps; ++i) {
            double u = double(i) / kCurveSteps;
            t[i] = f(float(sqrtIndex ? u * u : u));
        }
        t[std::size_t(steps) + 1] = t[std::size_t(steps)];
    }
    float operator()(float v) const {
        const float a = std::fabs(v);
        if (!(a >= lowExactBelow && a <= kCurveReach)) return exact(v);
        float u = (bySqrt ? std::sqrt(a) : a) * kCurveSteps;
        int i = int(u);
        float f = u - float(i);
        return std::copysign(t[i] + (t[i + 1] - t[i]) * f, v);
    }
};

namespace {

using detail::CurveTable;

// Eight pixels through the optional decoding, the matrix and the optional
// encoding; false (nothing written) when a value lies beyond a table's reach.
ORV_AVX2 inline __m256 curve8(const CurveTable& c, __m256 v, bool& ok) {
    const __m256 sign = _mm256_and_ps(v, _mm256_set1_ps(-0.0f));
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
    const __m256 reached = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_set1_ps(c.lowExactBelow), _CMP_GE_OQ),
                                         _mm256_cmp_ps(a, _mm256_set1_ps(kCurveReach), _CMP_LE_OQ));
    ok = ok && simd::allLanes(reached);
    // Lanes out of reach read entry 0 instead of beyond the table; the
    // caller discards the result then.
    const __m256 u = _mm256_and_ps(_mm256_mul_ps(c.bySqrt ? _mm256_sqrt_ps(a) : a, _mm256_set1_ps(float(kCurveSteps))),
                                   reached);
    return _mm256_or_ps(simd::lerpTable(c.t.data(), u), sign);
}

ORV_AVX2 bool convert8(float* p, const CurveTable* dec, const Mat3* m, const CurveTable* enc) {
    simd::Planes8 v = simd::loadPixels8(p);
    bool ok = true;
    __m256 r = v.r, g = v.g, b = v.b;
    if (dec) {
        r = curve8(*dec, r, ok);
        g = curve8(*dec, g, ok);
        b = curve8(*dec, b, ok);
        if (!ok) return false;
    }
    if (m) {
        const __m256 x = simd::matrixRow(m->m.data(), r, g, b);
        const __m256 y = simd::matrixRow(m->m.data() + 3, r, g, b);
        const __m256 z = simd::matrixRow(m->m.data() + 6, r, g, b);
        r = x; g = y; b = z;
    }
    if (enc) {
        r = curve8(*enc, r, ok);
        g = curve8(*enc, g, ok);
        b = curve8(*enc, b, ok);
        if (!ok) return false;
    }
    v.r = r; v.g = g; v.b = b;
    simd::storePixels8(p, v);
    return true;
}

const CurveTable& decodeTable(ColorSpace s) {
    static const CurveTable srgb(srgbToLinear, false, 0.0f);
    static const CurveTable adobe(adobeToLinear, false, 0.0f);
    return s == ColorSpace::AdobeRGB ? adobe : srgb;
}
const CurveTable& encodeTable(ColorSpace s) {
    static const CurveTable srgb(linearToSrgb, true, 0.0f);
    // The pure power's slope is unbounded at 0: the first entries go exact.
    static const CurveTable adobe(linearToAdobe, true, 1e-5f);
    return s == ColorSpace::AdobeRGB ? adobe : srgb;
}

}  // namespace

const Mat3& rgbToXyz(ColorSpace s) {
    static const Mat3 m[3] = {buildRgbToXyz(ColorSpace::SRGB), buildRgbToXyz(ColorSpace::DisplayP3),
                              buildRgbToXyz(ColorSpace::AdobeRGB)};
    return m[int(s)];
}

const Mat3& xyzToRgb(ColorSpace s) {
    static const Mat3 m[3] = {rgbToXyz(ColorSpace::SRGB).inverse(), rgbToXyz(ColorSpace::DisplayP3).inverse(),
                              rgbToXyz(ColorSpace::AdobeRGB).inverse()};
    return m[int(s)];
}

Mat3 linearConversion(ColorSpace from, ColorSpace to) {
    if (from == to) return Mat3::identity();
    return xyzToRgb(to) * rgbToXyz(from);
}

float srgbToLinear(float v) {
    float a = std::fabs(v);
    float r = a <= 0.04045f ? a / 12.92f : float(std::pow((a + 0.055) / 1.055, 2.4));
    return std::copysign(r, v);
}

float linearToSrgb(float v) {
    float a = std::fabs(v);
    float r = a <= 0.0031308f ? a * 12.92f : float(1.055 * std::pow(double(a), 1.0 / 2.4) - 0.055);
    return std::copysign(r, v);
}

float adobeToLinear(float v) { return std::copysign(float(std::pow(std::fabs(double(v)), kAdobeGamma)), v); }
float linearToAdobe(float v) { return std::copysign(float(std::pow(std::fabs(double(v)), 1.0 / kAdobeGamma)), v); }

float toLinear(ColorSpace s, float v) { return s == ColorSpace::AdobeRGB ? adobeToLinear(v) : srgbToLinear(v); }
float toEncoded(ColorSpace s, float v) { return s == ColorSpace::AdobeRGB ? linearToAdobe(v) : linearToSrgb(v); }

void applyMatrix(Image& img, const Mat3& m) {
    if (img.empty()) return;
    const int w = img.width();
    forEachRowBand(img.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* p = img.row(y);
            for (int x = 0; x < w; ++x, p += 4) m.apply(p[0], p[1], p[2]);
        }
    });
}

RowColorConversion::RowColorConversion(ColorSpace from, Encoding fromEnc, ColorSpace to, Encoding toEnc)
    : m_(linearConversion(from, to)),
      dec_(fromEnc == Encoding::Encoded ? &decodeTable(from) : nullptr),
      enc_(toEnc == Encoding::Encoded ? &encodeTable(to) : nullptr),
      // Display P3 and sRGB share a curve: a change of encoding alone in the
      // same space needs no matrix.
      needMatrix_(from != to),
      changes_(from != to || fromEnc != toEnc),
      wide_(simd::haveAvx2()) {}

void RowColorConversion::operator()(float* p, int w) const {
    if (!changes_) return;
    const Mat3* m = needMatrix_ ? &m_ : nullptr;
    for (int x = 0; x < w;) {
        if (wide_ && x + 8 <= w && convert8(p, dec_, m, enc_)) {
            x += 8;
            p += 32;
            continue;
        }
        // One by one: the tail of the row, or eight pixels a table does not reach.
        for (const int end = wide_ ? std::min(w, x + 8) : w; x < end; ++x, p += 4) {
            float r = p[0], g = p[1], b = p[2];
            if (dec_) { r = (*dec_)(r); g = (*dec_)(g); b = (*dec_)(b); }
            if (m) m->apply(r, g, b);
            if (enc_) { r = (*enc_)(r); g = (*enc_)(g); b = (*enc_)(b); }
            p[0] = r; p[1] = g; p[2] = b;
        }
    }
}

std::vector<float> linearOfCodes(ColorSpace space, std::size_t codes, float scale) {
    const CurveTable& curve = decodeTable(space);
    std::vector<float> out(codes);
    for (std::size_t c = 0; c < codes; ++c) out[c] = curve(float(c) * scale);
    return out;
}

void convertColor(Image& img, ColorSpace from, Encoding fromEnc, ColorSpace to, Encoding toEnc) {
    if (img.empty()) return;
    const RowColorConversion convert(from, fromEnc, to, toEnc);
    if (!convert.changes()) return;
    const int w = img.width();
    forEachRowBand(img.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) convert(img.row(y), w);
    });
}

}  // namespace orv::imaging
