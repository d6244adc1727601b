#pragma once
// Edge-aware noise reduction with edge sharpening.
//
//   B  = gaussian(rgb, 1.5 px)
//   d  = |Y(rgb) - Y(B)|                       local detail of the pixel
//   t  = clamp(noiseLevel, 0, 1)
//   w  = t^2 / (t^2 + d^2)   (0 when t = 0)    how much is taken as noise
//   rgb' = rgb + w (B - rgb) + 0.25 * sharpness * (1 - w) (rgb - B)
//
// Detail much smaller than the noise level is smoothed towards B, detail well
// above it is kept and, with a positive sharpness, slightly sharpened. Noise
// level 0 with sharpness 0 is neutral; negative values act as 0.
#include "imaging/Image.h"

#include <algorithm>

namespace orv::imaging::filters {

inline constexpr float kNoiseReductionSigma = 1.5f;

struct NoiseReduction {
    float noiseLevel = 0.0f;
    float sharpness = 0.0f;

    void applyPixel(float* px, const float* blurred) const;
};

inline void NoiseReduction::applyPixel(float* px, const float* b) const {
    float t = std::clamp(noiseLevel, 0.0f, 1.0f);
    float s = 0.25f * std::max(sharpness, 0.0f);
    float yp = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
    float yb = 0.2126f * b[0] + 0.7152f * b[1] + 0.0722f * b[2];
    float d = yp - yb;
    float t2 = t * t;
    float w = t2 > 0.0f ? t2 / (t2 + d * d) : 0.0f;
    for (int c = 0; c < 3; ++c) px[c] += w * (b[c] - px[c]) + s * (1.0f - w) * (px[c] - b[c]);
}

Image noiseReduction(const Image& im, const NoiseReduction& nr);

}  // namespace orv::imaging::filters
