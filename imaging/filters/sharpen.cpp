#include "imaging/filters/sharpen.h"

#include "imaging/filters/fast_blur.h"
#include "imaging/filters/luminance.h"
#include "imaging/filters/map_pixels.h"

namespace orv::imaging::filters {

Image unsharpMask(const Image& im, float radius, float intensity) {
    if (im.empty() || intensity == 0.0f || !(radius > 0.0f)) return im;
    Image blurred = gaussianBlur(im, radius);
    return mapPixels(im, [&](float* p, int x, int y) { unsharpPixel(p, blurred.pixel(x, y), intensity); });
}

Image sharpenLuminance(const Image& im, float sharpness, float radius) {
    if (im.empty() || sharpness == 0.0f || !(radius > 0.0f)) return im;
    Plane y0 = lumaPlane(im);
    Plane yb = y0;
    gaussianBlurInterleaved(yb.data(), im.width(), im.height(), 1, radius);
    const std::size_t w = std::size_t(im.width());
    return mapPixels(im, [&](float* p, int x, int y) {
        std::size_t i = std::size_t(y) * w + std::size_t(x);
        lumaSharpenPixel(p, y0[i], yb[i], sharpness);
    });
}

}  // namespace orv::imaging::filters
