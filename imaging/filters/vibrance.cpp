#include "imaging/filters/vibrance.h"

#include "imaging/filters/map_pixels.h"

namespace orv::imaging::filters {

Image vibrance(const Image& im, float amount) {
    if (im.empty() || amount == 0.0f) return im;
    Vibrance v{amount};
    return mapPixels(im, [&](float* p, int, int) { v.applyPixel(p); });
}

}  // namespace orv::imaging::filters
