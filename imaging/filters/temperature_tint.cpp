/*
 * Builds the white-balance adaptation matrix from two wbMatrix results and applies a 3×3 matrix to
 * encoded pixels: the channels are decoded through a table, multiplied in linear light and encoded
 * again. linearLightRows lets the AVX2 form take groups of eight pixels and finishes the remainder
 * one pixel at a time. LinearLightMatrix keeps a float copy of its matrix and an exact-identity
 * flag, so process skips the identity entirely.
 */
#include "imaging/filters/temperature_tint.h"

#include <cmath>

#include "imaging/color/ColorSpaces.h"
#include "imaging/color/white_balance.h"
#include "imaging/filters/pixel_kernel_avx2.h"
#include "imaging/filters/pixel_kernel.h"

namespace orv::imaging::filters {

namespace {

constexpr Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Row-major product, m = a × b, where the accumulator starts at zero.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return m;
}

// The inverse by cofactors; the identity for a singular matrix (no
// adaptation rather than a picture of infinities).
Matrix3 inverse(const Matrix3& m) {
    // These are the cofactors of the first row. The determinant expands along that row, and the
    // inverse is the adjugate divided by it.
    const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // The negated comparison also sends a NaN determinant to the identity.
    if (!(std::fabs(det) > 1e-12)) return kIdentity;
    const double d = 1 / det;
    return {c00 * d, (m[2] * m[7] - m[1] * m[8]) * d, (m[1] * m[5] - m[2] * m[4]) * d,
            c01 * d, (m[0] * m[8] - m[2] * m[6]) * d, (m[2] * m[3] - m[0] * m[5]) * d,
            c02 * d, (m[1] * m[6] - m[0] * m[7]) * d, (m[0] * m[4] - m[1] * m[3]) * d};
}

// Its return value is the pixel index where the scalar loop in linearLightRows carries on.
ORV_AVX2 int linearLightAvx2(const float* m, bool clamp, float* rgba, int n) {
    return rowsOf8(rgba, n, LinearLight8(srgbDecodeTable(), srgbEncodeTable(), m, clamp),
                   [&](float* p) { linearLightPixel(m, clamp, p); });
}

}  // namespace

const ChannelTable& srgbDecodeTable() {
    // A function-local static is built once, on first use, and C++ makes that first construction
    // thread-safe.
    static const ChannelTable t(srgbToLinear);
    return t;
}

const ChannelTable& srgbEncodeTable() {
    static const ChannelTable t(linearToSrgb);
    return t;
}

void linearLightPixel(const float* m, bool clamp, float* p) {
    const ChannelTable& dec = srgbDecodeTable();
    const ChannelTable& enc = srgbEncodeTable();
    const float r = dec(p[0]), g = dec(p[1]), b = dec(p[2]);
    float out[3] = {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b, m[6] * r + m[7] * g + m[8] * b};
    for (int c = 0; c < 3; ++c) p[c] = enc(clamp ? clamp01(out[c]) : out[c]);
    // Alpha is touched only in the clamping form.
    if (clamp) p[3] = clamp01(p[3]);
}

void linearLightRows(const float* m, bool clamp, float* rgba, int n) {
    for (int i = simd::haveAvx2() ? linearLightAvx2(m, clamp, rgba, n) : 0; i < n; ++i) linearLightPixel(m, clamp, rgba + 4 * i);
}

Matrix3 temperatureTintMatrix(const TemperatureTint& s) {
    if (s.isNeutral()) return kIdentity;
    const Matrix3 fromNeutral = imaging::wbMatrix(s.neutralTemperature, s.neutralTint);
    // The reference white needs no return trip: wbMatrix(6500, 0) is the
    // identity up to the precision of its constants.
    if (s.targetTemperature == 6500 && s.targetTint == 0) return fromNeutral;
    // The neutral adaptation acts first, then the inverse of the target's.
    return multiply(inverse(imaging::wbMatrix(s.targetTemperature, s.targetTint)), fromNeutral);
}

LinearLightMatrix::LinearLightMatrix() : LinearLightMatrix(kIdentity) {}

LinearLightMatrix::LinearLightMatrix(const Matrix3& m) : m_(m) {
    for (int i = 0; i < 9; ++i) {
        f_[i] = float(m[i]);
        // identity_ starts true and stays true only if all nine entries equal the identity
        // exactly.
        identity_ = identity_ && m[i] == kIdentity[i];
    }
}

void LinearLightMatrix::process(float* rgba, int n) const {
    // Without clamping, alpha is untouched and out-of-range linear values pass on to the encoder.
    if (!identity_) linearLightRows(f_, false, rgba, n);
}

}  // namespace orv::imaging::filters
