#pragma once
// Minimum (erosion) and maximum (dilation) over a disk: the offsets (dx, dy)
// with dx² + dy² ≤ r², edges clamped (edge pixels repeat outward). A disk is
// a stack of centred horizontal runs, so each output is the extreme, over the
// disk's rows, of a horizontal run extreme; the run extremes of every width
// up to ⌊r⌋ come from one another two reads at a time. About 3⌊r⌋ reads per
// value instead of the disk's ≈ πr², with exactly the same results (a
// minimum or maximum does not round).
#include <cstddef>

namespace orv::imaging::filters {

// An interleaved float plane: `channels` floats per pixel, rows `stride`
// floats apart.
struct PlaneRef {
    const float* data = nullptr;
    std::size_t stride = 0;
    int width = 0, height = 0, channels = 1;
};

struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
};

enum class Extreme { Min, Max };

// The disk extreme of `src` over the pixels of `out` (inside src), written to
// `dst` (rows `dstStride` floats apart, the rectangle's first pixel first).
// One thread; r < 1 copies.
void diskExtremeRect(const PlaneRef& src, double r, Extreme e, PixelRect out, float* dst, std::size_t dstStride);

// The same over the whole plane, on all cores. `dst` must not overlap `src`.
void diskExtreme(const PlaneRef& src, double r, Extreme e, float* dst, std::size_t dstStride);

}  // namespace orv::imaging::filters
