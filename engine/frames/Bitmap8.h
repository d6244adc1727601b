#pragma once
// The 8-bit pictures the frame tools measure: a converted picture (encoded
// Display P3) reduced by Lanczos to a long-side limit (never enlarged),
// turned into sRGB and rendered to RGBA bytes, rows from the top. Luma of a
// pixel is (0.299 R + 0.587 G + 0.114 B) / 255.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/Image.h"

namespace orv::engine::frames {

struct Bitmap8 {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    int bitsPerPixel = 32;
    const std::uint8_t* pixel(int x, int y) const {
        return bytes.data() + std::size_t(y) * bytesPerRow + std::size_t(x) * std::size_t(bitsPerPixel / 8);
    }
};

// None for an empty picture. `longSide` <= 0: no reduction.
std::optional<Bitmap8> bitmap8(const imaging::Image& picture, double longSide);

inline double luma8(const std::uint8_t* p) { return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0; }

// Luma of every pixel, row by row.
std::vector<double> lumaOf(const Bitmap8& bm);

}  // namespace orv::engine::frames
