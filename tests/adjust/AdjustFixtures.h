/*
 * Builds and compares small test images: a colour ramp with sinusoidal texture, plus two checks
 * that walk every float of every row, alpha included.
 */
#pragma once
// Small images made by the tests themselves.
#include "imaging/Image.h"

#include <cmath>

namespace orv::test {

// A smooth colour ramp with some texture, values inside 0.05...0.95.
inline imaging::Image rampImage(int w, int h) {
    imaging::Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            // Example: at w = 10, x = 0 gives u = 0.05 and red 0.095, while x = 9 gives u = 0.95
            // and red 0.905.
            p[0] = 0.05f + 0.9f * u;
            p[1] = 0.05f + 0.9f * v;
            // Blue stays within 0.2..0.8, since the product of sine and cosine lies in -1..1.
            p[2] = 0.5f + 0.3f * std::sin(0.7f * x) * std::cos(0.5f * y);
            p[3] = 1.0f;
        }
    return im;
}

inline bool allFinite(const imaging::Image& im) {
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < 4 * im.width(); ++x)
            if (!std::isfinite(im.row(y)[x])) return false;
    return true;
}

// b must be at least as large as a, because only a's dimensions are walked.
inline float maxAbsDiff(const imaging::Image& a, const imaging::Image& b) {
    float m = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < 4 * a.width(); ++x) m = std::max(m, std::fabs(a.row(y)[x] - b.row(y)[x]));
    return m;
}

}  // namespace orv::test
