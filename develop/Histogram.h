#pragma once
// The histogram the page draws under the preview: counts of the red, green,
// blue and luminance bytes of the 8-bit bitmap that was sent, sampled every
// `paso`-th pixel of every `paso`-th row.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <boost/json/object.hpp>

namespace orv::develop {

// An 8-bit RGBA bitmap, rows without gaps unless `rowBytes` says otherwise.
struct Bitmap8View {
    std::span<const std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    std::size_t rowBytes = 0;  // 0: width * 4
};

struct Histogram {
    std::array<std::uint32_t, 256> r{}, g{}, b{}, l{};
    std::uint64_t total = 0;
    int paso = 1;
};

// Luminance byte of one pixel: (54·R + 183·G + 19·B + 128) / 256.
inline int luminanceByte(int r, int g, int b) { return (54 * r + 183 * g + 19 * b + 128) / 256; }

// None when the bitmap is empty, too short for its size, or nothing was sampled.
std::optional<Histogram> histogram(const Bitmap8View& bitmap, int paso);

// The reply member: {"r":[…],"g":[…],"b":[…],"l":[…],"total":n,"paso":p}.
boost::json::object histogramJSON(const Histogram& h);

// The `histo` member for a bitmap, or none when it would be left out.
std::optional<boost::json::object> histogramaJSON(const Bitmap8View& bitmap, int paso);

}  // namespace orv::develop
