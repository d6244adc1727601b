#pragma once
// Inverse-mapped resampling: every output pixel centre is sent through a
// function to a point of the source, which is sampled bilinearly. Coordinates
// are continuous pixel units, y down, pixel (i, j) covering [i, i+1) x [j, j+1).
#include "imaging/Image.h"
#include "imaging/Parallel.h"

#include <cmath>

namespace orv::imaging::filters {

enum class WarpEdges {
    Clamp,        // points outside the source repeat its edge pixels
    Transparent,  // points outside the source are (0, 0, 0, 0)
};

struct PointF { double x = 0, y = 0; };

// Bilinear sample of `src` at continuous point (x, y).
void sampleBilinear(const Image& src, double x, double y, WarpEdges edges, float* out);

// Output of `width` x `height`; `inverse(PointF) -> PointF` gives the source
// point of an output point. A point that comes back not finite samples as
// transparent.
template <class InverseMap>
Image warp(const Image& src, int width, int height, InverseMap&& inverse, WarpEdges edges) {
    Image out(width, height);
    forEachRowBand(height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* o = out.row(y);
            for (int x = 0; x < width; ++x, o += 4) {
                PointF s = inverse(PointF{x + 0.5, y + 0.5});
                if (!std::isfinite(s.x) || !std::isfinite(s.y)) {
                    o[0] = o[1] = o[2] = o[3] = 0.0f;
                    continue;
                }
                sampleBilinear(src, s.x, s.y, edges, o);
            }
        }
    }, 8);
    out.extentX = src.extentX;
    out.extentY = src.extentY;
    return out;
}

}  // namespace orv::imaging::filters
