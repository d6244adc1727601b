#pragma once
// Unsharp mask and luma sharpening.
//
// Unsharp mask:   rgb' = rgb + intensity * (rgb - gaussian(rgb, radius))
// Luma sharpen:   rgb' = rgb + sharpness * (Y - gaussian(Y, radius))
//                 (the same luma detail added to each channel, so sharpening
//                 never creates colour fringes)
// Alpha is unchanged; radius is the Gaussian sigma in pixels.
#include "imaging/Image.h"

#include <vector>

namespace orv::imaging::filters {

inline void unsharpPixel(float* px, const float* blurred, float intensity) {
    px[0] += intensity * (px[0] - blurred[0]);
    px[1] += intensity * (px[1] - blurred[1]);
    px[2] += intensity * (px[2] - blurred[2]);
}

inline void lumaSharpenPixel(float* px, float luma, float blurredLuma, float sharpness) {
    float d = sharpness * (luma - blurredLuma);
    px[0] += d; px[1] += d; px[2] += d;
}

Image unsharpMask(const Image& im, float radius, float intensity);
// Sharpens in place when `im` is handed over as the only holder of its pixels.
Image sharpenLuminance(Image im, float sharpness, float radius);

}  // namespace orv::imaging::filters
