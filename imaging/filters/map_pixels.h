#pragma once
// Runs a per-pixel function over a copy of an image on all cores. The
// function sees (pixel pointer, x, y); rows are processed in bands.
#include "imaging/Image.h"
#include "imaging/Parallel.h"

namespace orv::imaging::filters {

template <class Fn>
Image mapPixels(const Image& im, Fn&& fn) {
    Image out = im.clone();
    const int w = out.width();
    forEachRowBand(out.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* p = out.row(y);
            for (int x = 0; x < w; ++x) fn(p + 4 * x, x, y);
        }
    });
    return out;
}

}  // namespace orv::imaging::filters
