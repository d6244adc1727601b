#include "imaging/filters/temperature_tint.h"

#include <cmath>

namespace orv::imaging::filters {

namespace {

constexpr Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Display P3 uses the sRGB transfer curve; negative values are mirrored.
float decodeP3(float v) {
    const float a = std::fabs(v);
    const float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return std::copysign(l, v);
}
float encodeP3(float v) {
    const float a = std::fabs(v);
    const float e = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return std::copysign(e, v);
}

const ChannelTable& decodeTable() {
    static const ChannelTable t(decodeP3);
    return t;
}
const ChannelTable& encodeTable() {
    static const ChannelTable t(encodeP3);
    return t;
}

}  // namespace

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
