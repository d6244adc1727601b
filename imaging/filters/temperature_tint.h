#pragma once
// Temperature and tint, our formula for the platform's "temperature and tint"
// filter: a Bradford chromatic adaptation in linear Display P3 that maps the
// white of the `neutral` setting (the light the picture was taken under) onto
// the white of the `target` setting:
//   M = wbMatrix(target)⁻¹ × wbMatrix(neutral)
// where wbMatrix(T, tint) adapts the light (T, tint) to 6500 K (see
// imaging/color/white_balance.h); with the usual target (6500, 0) this is
// wbMatrix(neutral) itself. A neutral above the target warms the picture, a
// positive neutral tint makes it more magenta.
// Pixels are encoded Display P3: each is decoded to linear light, multiplied
// by M and encoded again; alpha is untouched.
#include <array>

#include "imaging/filters/channel_table.h"

namespace orv::imaging::filters {

using Matrix3 = std::array<double, 9>;  // row-major: out_i = Σ m[3i + j] in_j

struct TemperatureTint {
    double neutralTemperature = 6500, neutralTint = 0;  // kelvin; tint −100..100
    double targetTemperature = 6500, targetTint = 0;

    bool isNeutral() const {
        return neutralTemperature == targetTemperature && neutralTint == targetTint;
    }
};

// The adaptation matrix of the setting, in linear Display P3.
Matrix3 temperatureTintMatrix(const TemperatureTint& setting);

// The sRGB transfer curve (Display P3 uses it too) both ways, as tables
// (exact outside their reach).
const ChannelTable& srgbDecodeTable();
const ChannelTable& srgbEncodeTable();

// A 3×3 matrix (row-major floats) applied to linear light on n encoded RGBA
// pixels: each channel decoded, multiplied, encoded again. With `clamp`, the
// linear result is held to 0..1 before encoding and alpha to 0..1 (NaN to
// 0); without, alpha is untouched. Eight pixels at a time where the
// processor allows, with the numbers of the one-pixel form.
void linearLightPixel(const float* m, bool clamp, float* p);
void linearLightRows(const float* m, bool clamp, float* rgba, int n);

// A 3×3 matrix applied to linear light on encoded Display P3 pixels.
class LinearLightMatrix {
public:
    LinearLightMatrix();  // the identity
    explicit LinearLightMatrix(const Matrix3& m);
    explicit LinearLightMatrix(const TemperatureTint& setting)
        : LinearLightMatrix(temperatureTintMatrix(setting)) {}

    const Matrix3& matrix() const { return m_; }
    const float* floats() const { return f_; }  // the matrix as the pixel loops use it
    bool isIdentity() const { return identity_; }
    void process(float* rgba, int n) const;

private:
    Matrix3 m_;
    float f_[9];
    bool identity_ = true;
};

}  // namespace orv::imaging::filters
