/*
 * Scales each pixel's colour by a gain read from a blurred copy of its luma. The image overload
 * builds lumaPlane and passes it to the plane overload, which blurs it in place. The adjustment
 * then reads that guide in parallel row bands.
 */
#include "imaging/filters/highlight_shadow.h"

#include "imaging/Parallel.h"
#include "imaging/filters/fast_blur.h"
#include "imaging/filters/luminance.h"

namespace orv::imaging::filters {

Plane highlightShadowGuide(const Image& im, float radius) {
    return highlightShadowGuide(lumaPlane(im), im.width(), im.height(), radius);
}

Plane highlightShadowGuide(Plane luma, int width, int height, float radius) {
    gaussianBlurInterleaved(luma.data(), width, height, 1, radius);
    return luma;
}

Image highlightShadowAdjust(const Image& im, const HighlightShadow& hs) {
    // An empty image or neutral settings return the input with no blur made.
    if (im.empty() || hs.neutral()) return im;
    Plane guide = highlightShadowGuide(im, hs.radius);
    Image out = im.clone();
    const int w = im.width();
    forEachRowBand(im.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* p = out.row(y);
            const float* g = guide.data() + std::size_t(y) * w;
            for (int x = 0; x < w; ++x) hs.applyPixel(p + 4 * x, g[x]);
        }
    });
    return out;
}

}  // namespace orv::imaging::filters
