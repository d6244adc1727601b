#pragma once
// How raw slider positions become filter settings, and how spatial radii
// follow the image size. Shared by the pipeline steps and the local masks.
namespace orv::adjust {

// Signed quintic smoothstep of v*k clamped to -1...1: 0 at 0, +-1 from
// |v*k| = 1 on, flat at both ends.
double smoothSlider(double v, double k);
// Signed 0.3 m + 0.7 m^2 of m = |v*k| clamped to 1.
double smoothSliderV2(double v, double k);
// sign(v) |v|^1.7.
double powSigned(double v);
// Slider magnitudes beyond this are read as this: far past any control's
// travel, and small enough that powers and exponentials of it stay finite
// through every later step.
inline constexpr double kSliderReach = 100.0;
double reach(double v);

// Longer side / 1600, at least 1: radii tuned on a 1600-pixel preview look
// the same at full size.
double radiusScale(int width, int height);

}  // namespace orv::adjust
