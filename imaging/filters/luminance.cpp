/*
 * Fills a luma plane with one float per pixel, in parallel row bands. Row y is written by lumaRow
 * at offset y * width, so the plane and lumaRow give identical values.
 */
#include "imaging/filters/luminance.h"

#include "imaging/Parallel.h"

namespace orv::imaging::filters {

Plane lumaPlane(const Image& im) {
    Plane plane(im.pixelCount());
    const int w = im.width();
    forEachRowBand(im.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) lumaRow(im.row(y), w, plane.data() + std::size_t(y) * w);
    });
    return plane;
}

void lumaRow(const float* px, int width, float* out) {
    for (int x = 0; x < width; ++x) out[x] = luma(px + 4 * x);
}

}  // namespace orv::imaging::filters
