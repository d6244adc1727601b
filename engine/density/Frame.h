#pragma once
// The conversion frame in whole cells: the one rule, shared by the analysis
// (in grid cells) and the converters (in pixels), that turns a normalised
// rectangle into at least one column and one row inside the image.
#include <cmath>
#include <optional>

#include "engine/records.h"
#include "imaging/Image.h"

namespace orv::engine {

// trunc(v * n) limited to lo..hi; a value that is not a number gives lo.
inline int truncScaled(double v, int n, int lo, int hi) {
    const double p = std::trunc(v * double(n));
    if (!(p >= double(lo))) return lo;
    return p >= double(hi) ? hi : int(p);
}

// Columns x0 ..< x0 + w and rows y0 ..< y0 + h of an n-by-m raster covered by
// the frame; the whole raster without one. Never empty for a non-empty raster.
inline imaging::Rect frameBounds(const std::optional<NormRect>& frame, int w, int h) {
    if (!frame || w <= 0 || h <= 0) return {0, 0, std::max(w, 0), std::max(h, 0)};
    const int x0 = truncScaled(frame->minX(), w, 0, w - 1);
    const int y0 = truncScaled(frame->minY(), h, 0, h - 1);
    const int x1 = std::max(x0 + 1, truncScaled(frame->minX() + frame->width(), w, 0, w));
    const int y1 = std::max(y0 + 1, truncScaled(frame->minY() + frame->height(), h, 0, h));
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace orv::engine
