#pragma once
// Runs a per-pixel function over an image (or a copy of it) on all cores. The
// function sees (pixel pointer, x, y); rows are processed in bands.
#include "imaging/Image.h"
#include "imaging/Parallel.h"

#include <cstring>

namespace orv::imaging::filters {

// In place over `im`'s own pixels.
template <class Fn>
void mapPixelsInPlace(Image& im, Fn&& fn) {
    const int w = im.width();
    forEachRowBand(im.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* p = im.row(y);
            for (int x = 0; x < w; ++x) fn(p + 4 * x, x, y);
        }
    });
}

// Into a new image: each row is copied and mapped while it is in cache.
template <class Fn>
Image mapPixels(const Image& im, Fn&& fn) {
    Image out(im.width(), im.height());
    out.extentX = im.extentX;
    out.extentY = im.extentY;
    const int w = out.width();
    const std::size_t rowBytes = std::size_t(w) * Image::kChannels * sizeof(float);
    forEachRowBand(out.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* p = out.row(y);
            std::memcpy(p, im.row(y), rowBytes);
            for (int x = 0; x < w; ++x) fn(p + 4 * x, x, y);
        }
    });
    return out;
}

}  // namespace orv::imaging::filters
