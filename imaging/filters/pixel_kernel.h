#pragma once
// imaging/filters — built-in colour filters with one documented formula each.
// A filter is a small value type: its parameters with their neutral values,
// `isNeutral()`, and `process(rgba, n)`, which transforms n float RGBA pixels
// in place. Callers fuse several filters by running their `process` one after
// another on the same short span (see forEachPixelSpan) instead of making a
// pass over the whole image per filter.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imaging/Image.h"
#include "imaging/Parallel.h"

namespace orv::imaging::filters {

// Into 0..1, NaN to 0 (std::clamp would pass NaN on). Two min/max
// instructions, where std::fmin and std::fmax are library calls.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Pixels per span: 8 KB of RGBA floats, so a chain of filters works in L1.
inline constexpr int kSpanPixels = 512;

// Runs fn(float* rgba, int n) over `dst` in row bands on all cores, after
// copying the matching pixels of `src` into it. `src` and `dst` must have the
// same size; they may be the same image (in place).
template <class Fn>
void forEachPixelSpan(const Image& src, Image& dst, Fn&& fn) {
    const int w = dst.width();
    forEachRowBand(dst.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* in = src.row(y);
            float* out = dst.row(y);
            for (int x = 0; x < w; x += kSpanPixels) {
                const int n = std::min(kSpanPixels, w - x);
                float* span = out + std::size_t(x) * Image::kChannels;
                if (in != out) std::memcpy(span, in + std::size_t(x) * Image::kChannels,
                                           std::size_t(n) * Image::kChannels * sizeof(float));
                fn(span, n);
            }
        }
    }, 8);
}

// Applies one filter (anything with process(float*, int)) to an image in place.
template <class Filter>
void applyInPlace(Image& image, const Filter& f) {
    if (image.empty()) return;
    forEachPixelSpan(image, image, [&](float* px, int n) { f.process(px, n); });
}

// Answers a new image: `src` through the filter.
template <class Filter>
Image applied(const Image& src, const Filter& f) {
    Image out(src.width(), src.height());
    out.extentX = src.extentX;
    out.extentY = src.extentY;
    if (out.empty()) return out;
    forEachPixelSpan(src, out, [&](float* px, int n) { f.process(px, n); });
    return out;
}

}  // namespace orv::imaging::filters
