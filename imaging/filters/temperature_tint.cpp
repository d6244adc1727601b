#include "imaging/filters/temperature_tint.h"

#include <cmath>

#include "imaging/color/ColorSpaces.h"
#include "imaging/color/white_balance.h"

namespace orv::imaging::filters {

namespace {

constexpr Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Display P3 uses the sRGB transfer curve.
const ChannelTable& decodeTable() {
    static const ChannelTable t(srgbToLinear);
    return t;
}
const ChannelTable& encodeTable() {
    static const ChannelTable t(linearToSrgb);
    return t;
}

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
    const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (!(std::fabs(det) > 1e-12)) return kIdentity;
    const double d = 1 / det;
    return {c00 * d, (m[2] * m[7] - m[1] * m[8]) * d, (m[1] * m[5] - m[2] * m[4]) * d,
            c01 * d, (m[0] * m[8] - m[2] * m[6]) * d, (m[2] * m[3] - m[0] * m[5]) * d,
            c02 * d, (m[1] * m[6] - m[0] * m[7]) * d, (m[0] * m[4] - m[1] * m[3]) * d};
}

}  // namespace

Matrix3 temperatureTintMatrix(const TemperatureTint& s) {
    if (s.isNeutral()) return kIdentity;
    const Matrix3 fromNeutral = imaging::wbMatrix(s.neutralTemperature, s.neutralTint);
    // The reference white needs no return trip: wbMatrix(6500, 0) is the
    // identity up to the precision of its constants.
    if (s.targetTemperature == 6500 && s.targetTint == 0) return fromNeutral;
    return multiply(inverse(imaging::wbMatrix(s.targetTemperature, s.targetTint)), fromNeutral);
}

LinearLightMatrix::LinearLightMatrix() : LinearLightMatrix(kIdentity) {}

LinearLightMatrix::LinearLightMatrix(const Matrix3& m) : m_(m) {
    for (int i = 0; i < 9; ++i) {
        f_[i] = float(m[i]);
        identity_ = identity_ && m[i] == kIdentity[i];
    }
}

void LinearLightMatrix::process(float* rgba, int n) const {
    if (identity_) return;
    const ChannelTable& dec = decodeTable();
    const ChannelTable& enc = encodeTable();
    for (int i = 0; i < n; ++i) {
        float* p = rgba + 4 * i;
        const float r = dec(p[0]), g = dec(p[1]), b = dec(p[2]);
        p[0] = enc(f_[0] * r + f_[1] * g + f_[2] * b);
        p[1] = enc(f_[3] * r + f_[4] * g + f_[5] * b);
        p[2] = enc(f_[6] * r + f_[7] * g + f_[8] * b);
    }
}

}  // namespace orv::imaging::filters
