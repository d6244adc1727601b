#include "tests/support/frame_fixtures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::test {

namespace {

// Scene brightness 0..1 of the picture at (u, v) in 0..1: a soft gradient
// with a pattern, so every row and column through it varies.
float scene(double u, double v) {
    const double s = 0.45 + 0.2 * std::sin(u * 17.0) * std::cos(v * 11.0) + 0.15 * (u - v);
    return float(std::clamp(s, 0.05, 0.95));
}

}  // namespace

imaging::Image framedNegative(const FramedScan& s) {
    imaging::Image im(s.width, s.height);
    const double cx = s.width / 2.0, cy = s.height / 2.0;
    const double a = s.tiltDegrees * std::numbers::pi / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            // The untilted point shown here: turn back by the tilt.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double ux = cx + ca * dx + sa * dy, uy = cy - sa * dx + ca * dy;
            float* p = im.pixel(x, y);
            p[3] = 1.0f;
            const bool onTable = s.tableX0 > 0 && (ux < s.tableX0 || ux >= s.width - s.tableX0 || uy < s.tableY0 ||
                                                   uy >= s.height - s.tableY0);
            if (onTable) {
                p[0] = p[1] = p[2] = 0.95f;
                continue;
            }
            double density = 0.0;  // clear film: the base alone
            if (uy < s.opaqueRows || uy >= s.height - s.opaqueRows)
                density = 3.0;
            else if (ux >= s.x0 && ux < s.x1 && uy >= s.y0 && uy < s.y1)
                density = 0.2 + 1.6 * scene((ux - s.x0) / (s.x1 - s.x0), (uy - s.y0) / (s.y1 - s.y0));
            for (int c = 0; c < 3; ++c) p[c] = s.base[std::size_t(c)] * float(std::pow(10.0, -density));
        }
    return im;
}

imaging::Image evenNegative(int w, int h) {
    imaging::Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            p[0] = 0.4f, p[1] = 0.26f, p[2] = 0.17f, p[3] = 1.0f;
        }
    return im;
}

}  // namespace orv::test
