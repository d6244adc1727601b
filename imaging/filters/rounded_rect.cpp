/*
 * Draws a rounded rectangle as an antialiased coverage mask, one float per pixel, 1 inside and 0
 * outside. A second function blends an image over a background through such a mask. Both work in
 * parallel row bands.
 */
#include "imaging/filters/rounded_rect.h"

#include "imaging/Parallel.h"

#include <algorithm>
#include <cmath>

namespace orv::imaging::filters {

std::vector<float> roundedRectMask(int width, int height, RectF rect, double radius) {
    std::vector<float> mask(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)), 0.0f);
    if (width <= 0 || height <= 0 || rect.w <= 0 || rect.h <= 0) return mask;
    // The radius is held between 0 and half the shorter side. This keeps hx and hy, the half-size
    // of the straight inner box, non-negative.
    const double r = std::clamp(radius, 0.0, std::min(rect.w, rect.h) / 2);
    const double cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
    const double hx = rect.w / 2 - r, hy = rect.h / 2 - r;
    forEachRowBand(height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const double qy = std::abs(y + 0.5 - cy) - hy;
            float* out = mask.data() + std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x) {
                const double qx = std::abs(x + 0.5 - cx) - hx;
                // Signed distance of a rounded box: negative inside.
                const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
                const double d = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
                // Coverage ramps over one pixel around the edge, measured at pixel centres: d = 0
                // gives 0.5, d = -0.5 gives 1, and d = 0.5 gives 0.
                out[x] = float(std::clamp(0.5 - d, 0.0, 1.0));
            }
        }
    });
    return mask;
}

void blendWithMask(Image& background, const Image& image, const std::vector<float>& mask) {
    const int w = background.width();
    forEachRowBand(background.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* bg = background.row(y);
            const float* im = image.row(y);
            const float* m = mask.data() + std::size_t(y) * std::size_t(w);
            for (int x = 0; x < w; ++x) {
                const float k = m[x];
                // Linear mix of all four channels: mask 0 keeps the background, mask 1 takes the
                // image, and 0.5 gives their mean.
                for (int c = 0; c < 4; ++c) bg[4 * x + c] += k * (im[4 * x + c] - bg[4 * x + c]);
            }
        }
    });
}

}  // namespace orv::imaging::filters
