/*
 * Returns the input when it is empty or the amount is zero; otherwise applies Vibrance per pixel.
 */
#include "imaging/filters/vibrance.h"

#include "imaging/filters/pixel_kernel.h"

namespace orv::imaging::filters {

Image vibrance(const Image& im, float amount) {
    if (im.empty() || amount == 0.0f) return im;
    return applied(im, Vibrance{amount});
}

}  // namespace orv::imaging::filters
