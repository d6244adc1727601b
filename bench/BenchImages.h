#pragma once
// Pictures the benchmarks generate: smooth ramps with a gentle texture, made
// on all cores.
#include <cmath>

#include "imaging/Image.h"
#include "imaging/Parallel.h"

namespace orv::bench {

inline imaging::Image gradientTexture(int w, int h) {
    imaging::Image im(w, h);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = im.pixel(x, y);
                float u = float(x) / w, v = float(y) / h;
                p[0] = 0.1f + 0.8f * u;
                p[1] = 0.1f + 0.8f * v;
                p[2] = 0.5f + 0.4f * std::sin(0.05f * x) * std::cos(0.03f * y);
                p[3] = 1;
            }
    });
    return im;
}

}  // namespace orv::bench
