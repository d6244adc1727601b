#pragma once
// Rec. 709 luma weights on whatever encoding the values carry; the filters
// that work "on luminance" use this one definition.
#include "imaging/Image.h"
#include "imaging/PixelMemory.h"

namespace orv::imaging::filters {

inline constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

inline float luma(const float* px) { return kLumaR * px[0] + kLumaG * px[1] + kLumaB * px[2]; }

// One float per pixel, rows of `width`, of the image's luma.
Plane lumaPlane(const Image& im);
// The luma of `width` pixels at `px` into `out`: one row of lumaPlane, to
// the bit.
void lumaRow(const float* px, int width, float* out);

}  // namespace orv::imaging::filters
