#pragma once
// Quantised renders of an Image: 8-bit, 16-bit and half-float buffers, and the
// half-float freeze. Values are taken as they are (already display-encoded by
// the caller); 8- and 16-bit renders clamp to 0..1 and round to nearest
// (v·255 + 0.5, v·65535 + 0.5, so 0.5 gives 128 and 32768); NaN gives 0.
#include "imaging/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orv::imaging {

// Interleaved rows without gaps; `channels` is 3 (RGB) or 4 (RGBA).
std::vector<std::uint8_t> renderBytes8(const Image& img, int channels);
std::vector<std::uint16_t> renderWords16(const Image& img, int channels);
// The same for rows y0 .. y1 - 1 only, into `out` (rows without gaps), for
// writers that quantise a strip at a time.
void renderRows8(const Image& img, int y0, int y1, int channels, std::uint8_t* out);
void renderRows16(const Image& img, int y0, int y1, int channels, std::uint16_t* out);

// IEEE 754 binary16, round to nearest even; overflow gives ±infinity.
std::uint16_t floatToHalf(float v);
float halfToFloat(std::uint16_t h);
// RGBA half floats, rows without gaps.
std::vector<std::uint16_t> renderRGBAh(const Image& img);

// Freezes an image to half-float precision: every value is what a 16-bit
// float store would hold, the extent starts at (0, 0), and the result shares
// nothing with the input. None for an empty image.
std::optional<Image> bakeRGBAh(const Image& img);
// The same, done in place when `img` is the only holder of its pixels and
// they fill its buffer (a crop view is copied out, freeing its parent).
std::optional<Image> bakeRGBAh(Image&& img);

}  // namespace orv::imaging
