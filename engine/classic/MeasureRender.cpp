#include "engine/classic/MeasureRender.h"

#include <algorithm>
#include <cmath>

#include "imaging/Render.h"
#include "imaging/resample/Resample.h"

namespace orv::engine::classic {

using imaging::Image;

namespace {

// `src` at `factor` of its size, truncated to whole pixels: the source area
// the truncated output covers (rounded to whole source pixels) is averaged
// onto it.
Image reduceBy(const Image& src, int w, int h, double factor) {
    if (src.empty() || w <= 0 || h <= 0) return {};
    const int cw = std::clamp(int(std::lround(w / factor)), w, src.width());
    const int ch = std::clamp(int(std::lround(h / factor)), h, src.height());
    const Image covered = src.view({0, 0, cw, ch});
    return imaging::areaReduce(covered, std::min(w, cw), std::min(h, ch));
}

}  // namespace

double measureScale(int width, int height, int side) {
    if (width <= 0 || height <= 0) return 1.0;
    return std::min({1.0, double(side) / width, double(side) / height});
}

ScaledRender renderScaled(const Image& full, double scale) {
    if (full.empty() || !(scale > 0)) return {};
    return {reduceBy(full, int(full.width() * scale), int(full.height() * scale), scale), scale};
}

Bitmap8 toBitmap8(const Image& img) {
    return {imaging::renderBytes8(img, 4), img.width(), img.height()};
}

}  // namespace orv::engine::classic
