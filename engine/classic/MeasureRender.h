#pragma once
// The small renders every measurement of the classic path reads: the picture
// scaled by one factor (never up) with area averaging, so no detail aliases
// into the statistics, and its 8-bit form for the measurements that count
// 0..255 levels.
#include "imaging/Image.h"

namespace orv::engine::classic {

// A render of a picture at `scale` of its full size: trunc(W × scale) ×
// trunc(H × scale) pixels, output pixel x covering source columns
// [x / scale, (x + 1) / scale) (the part of the last source pixel beyond the
// truncated edge is left out, as a renderer cropping to whole pixels does).
struct ScaledRender {
    imaging::Image image;
    double scale = 1;
};

// Scale factor that brings the long side to at most `side` (never above 1):
// min(1, side / width, side / height).
double measureScale(int width, int height, int side);

// The full picture rendered at `scale`.
ScaledRender renderScaled(const imaging::Image& full, double scale);
// The full picture (fullW × fullH) at a smaller `scale`, from an earlier
// render of it.
ScaledRender rescaled(const ScaledRender& from, int fullW, int fullH, double scale);

// Values as an 8-bit bitmap would hold them: each channel clamped to 0..1
// and rounded to one of 256 levels (0..255, as floats).
imaging::Image quantize8(const imaging::Image& src);

}  // namespace orv::engine::classic
