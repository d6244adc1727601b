#pragma once
// The small renders every measurement of the classic path reads: the picture
// scaled by one factor (never up) with area averaging, so no detail aliases
// into the statistics, and its 8-bit form for the measurements that count
// 0..255 levels.
#include <cstdint>
#include <vector>

#include "imaging/Image.h"

namespace orv::engine::classic {

// A render of a picture at `scale` of its full size: trunc(W × scale) ×
// trunc(H × scale) pixels covering the source from its top left corner (the
// sliver of source beyond the truncated edge is left out, as a renderer that
// crops to whole pixels does).
struct ScaledRender {
    imaging::Image image;
    double scale = 1;
};

// Scale factor that brings the long side to at most `side` (never above 1):
// min(1, side / width, side / height).
double measureScale(int width, int height, int side);

// The full picture rendered at `scale`.
ScaledRender renderScaled(const imaging::Image& full, double scale);

// An 8-bit RGBA bitmap (values clamped to 0..1, rounded to 0..255).
struct Bitmap8 {
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
    const std::uint8_t* pixel(int x, int y) const { return rgba.data() + 4 * (std::size_t(y) * width + x); }
};
Bitmap8 toBitmap8(const imaging::Image& img);

}  // namespace orv::engine::classic
