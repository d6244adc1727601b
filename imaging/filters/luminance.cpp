#include "imaging/filters/luminance.h"

#include "imaging/Parallel.h"

namespace orv::imaging::filters {

Plane lumaPlane(const Image& im) {
    Plane plane(im.pixelCount());
    const int w = im.width();
    forEachRowBand(im.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* p = im.row(y);
            float* o = plane.data() + std::size_t(y) * w;
            for (int x = 0; x < w; ++x) o[x] = luma(p + 4 * x);
        }
    });
    return plane;
}

}  // namespace orv::imaging::filters
