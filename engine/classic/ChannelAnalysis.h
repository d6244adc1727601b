#pragma once
// Measuring a negative for the classic inversion: per-channel black and white
// levels, means, colourlessness, and where the picture lies inside the film
// rebate or light table around it. Everything works on small float bitmaps
// (see MeasureRender.h) whose first row is the top of the picture.
#include <optional>

#include "engine/classic/ClassicTypes.h"
#include "imaging/Image.h"

namespace orv::engine::classic {

// Long side of the bitmap the analysis measures.
inline constexpr int kAnalysisSide = 384;

// Pixel bounds of an optional normalised rectangle on a width × height
// bitmap; without a rectangle, the central region inside margins of
// size / marginDiv (at least one pixel).
PixelBounds pixelBounds(const std::optional<NormRect>& rect, int width, int height, int marginDiv);

// The picture region found from bright, even border rows and columns, already
// inset by 5 % of its size; nothing when no plausible rectangle was found.
std::optional<PixelBounds> contentRectFromBitmap(const imaging::Image& bitmap);

// The analysis of a bitmap that is already the measuring render (≤ 384 px).
ChannelAnalysis analyzeBitmap(const imaging::Image& bitmap, const std::optional<NormRect>& userFrame);

// The analysis of a negative of any size: renders it at ≤ 384 px, then
// analyzeBitmap. Degenerate images give the default analysis.
ChannelAnalysis analyzeNegative(const imaging::Image& negative, const std::optional<NormRect>& userFrame);

}  // namespace orv::engine::classic
