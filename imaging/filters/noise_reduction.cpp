/*
 * Blurs the image once with kNoiseReductionSigma, then mixes each pixel of a copy with its blurred
 * counterpart through applyPixel. When neither setting is positive, the input is returned.
 */
#include "imaging/filters/noise_reduction.h"

#include "imaging/filters/fast_blur.h"
#include "imaging/filters/map_pixels.h"

namespace orv::imaging::filters {

Image noiseReduction(const Image& im, const NoiseReduction& nr) {
    if (im.empty() || (nr.noiseLevel <= 0.0f && nr.sharpness <= 0.0f)) return im;
    Image blurred = gaussianBlur(im, kNoiseReductionSigma);
    return mapPixels(im, [&](float* p, int x, int y) { nr.applyPixel(p, blurred.pixel(x, y)); });
}

}  // namespace orv::imaging::filters
