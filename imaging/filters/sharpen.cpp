/*
 * Implements both sharpeners. Each makes a Gaussian-blurred copy, either of the RGB pixels or of a
 * one-channel luma plane, and then adds the scaled difference between original and blur to every
 * pixel. An empty image, a zero strength, or a radius that is not positive returns the input
 * unchanged; the negated test also catches a NaN radius.
 */
#include "imaging/filters/sharpen.h"

#include "imaging/filters/fast_blur.h"
#include "imaging/filters/luminance.h"
#include "imaging/filters/map_pixels.h"

#include <cstring>

namespace orv::imaging::filters {

Image unsharpMask(const Image& im, float radius, float intensity) {
    if (im.empty() || intensity == 0.0f || !(radius > 0.0f)) return im;
    Image blurred = gaussianBlur(im, radius);
    return mapPixels(im, [&](float* p, int x, int y) { unsharpPixel(p, blurred.pixel(x, y), intensity); });
}

Image sharpenLuminance(Image im, float sharpness, float radius) {
    if (im.empty() || sharpness == 0.0f || !(radius > 0.0f)) return im;
    const Plane y0 = lumaPlane(im);
    const std::size_t w = std::size_t(im.width());
    Plane yb(y0.size());
    // The luma plane is copied row band by row band, so that the in-place blur of yb leaves y0
    // holding the unblurred values.
    forEachRowBand(im.height(), [&](int r0, int r1) {
        std::memcpy(yb.data() + std::size_t(r0) * w, y0.data() + std::size_t(r0) * w,
                    std::size_t(r1 - r0) * w * sizeof(float));
    });
    gaussianBlurInterleaved(yb.data(), im.width(), im.height(), 1, radius);
    auto sharpen = [&](float* p, int x, int y) {
        const std::size_t i = std::size_t(y) * w + std::size_t(x);
        lumaSharpenPixel(p, y0[i], yb[i], sharpness);
    };
    // When another holder shares these pixels, write a new image instead of changing pixels it can
    // still see.
    if (!im.ownsPixelsAlone()) return mapPixels(im, sharpen);
    mapPixelsInPlace(im, sharpen);
    return im;
}

}  // namespace orv::imaging::filters
