/*
 * Multiplies red, green and blue by a radial gain that is computed for each pixel centre.
 */
#include "imaging/filters/vignette.h"

#include "imaging/filters/map_pixels.h"

#include <algorithm>
#include <cmath>

namespace orv::imaging::filters {

float Vignette::gain(int x, int y, int width, int height) const {
    float hw = 0.5f * float(width), hh = 0.5f * float(height);
    float dx = float(x) + 0.5f - hw, dy = float(y) + 0.5f - hh;
    // The floor keeps a 0×0 size from dividing by zero.
    float halfDiag = std::max(std::sqrt(hw * hw + hh * hh), 1e-6f);
    float rho = std::sqrt(dx * dx + dy * dy) / halfDiag;
    // A radius of zero or less gives full weight to every pixel except one lying exactly at the
    // centre.
    float u = radius > 0.0f ? std::clamp(rho * 2.0f / radius, 0.0f, 1.0f) : (rho > 0.0f ? 1.0f : 0.0f);
    // A smootherstep ramp: it is 0 at u = 0 and 1 at u = 1, with zero slope at both ends.
    float w = u * u * u * (u * (6.0f * u - 15.0f) + 10.0f);
    // The gain stops at zero, so an intensity above 1 blacks pixels out rather than inverting
    // them.
    return std::max(0.0f, 1.0f - intensity * w);
}

Image vignette(const Image& im, const Vignette& v) {
    if (im.empty() || v.intensity == 0.0f) return im;
    const int w = im.width(), h = im.height();
    return mapPixels(im, [&](float* p, int x, int y) {
        float g = v.gain(x, y, w, h);
        p[0] *= g; p[1] *= g; p[2] *= g;
    });
}

}  // namespace orv::imaging::filters
