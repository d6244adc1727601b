#pragma once
// Pictures for the developing services tests: a negative with clear film
// around the picture, a positive of one colour, and readers of the data URLs
// and files the services answer with.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/Image.h"
#include "imaging/codec/Decode.h"
#include "tests/develop/develop_fixtures.h"
#include "tests/support/fixtures.h"

namespace orv::test {

inline constexpr std::array<float, 3> kClearFilm{0.85f, 0.55f, 0.35f};

// A 3:2 picture (dense, darker towards the right) on clear orange film: the
// film shows as a border of `border` of each side.
inline imaging::Image filmNegative(int w = 900, int h = 600, double border = 0.1) {
    imaging::Image img = imaging::Image::filled(w, h, kClearFilm[0], kClearFilm[1], kClearFilm[2]);
    const int x0 = int(w * border), x1 = w - x0, y0 = int(h * border), y1 = h - y0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const float d = 0.12f + 0.18f * float(x - x0) / float(x1 - x0) + 0.05f * float(y - y0) / float(y1 - y0);
            float* p = img.pixel(x, y);
            p[0] = kClearFilm[0] * d;
            p[1] = kClearFilm[1] * d;
            p[2] = kClearFilm[2] * d;
        }
    return img;
}

// The bytes behind "data:image/jpeg;base64,…"; empty for anything else.
inline std::string dataURLBytes(std::string_view url) {
    const std::string_view prefix = "data:image/jpeg;base64,";
    if (url.substr(0, prefix.size()) != prefix) return {};
    url.remove_prefix(prefix.size());
    return unbase64(url);
}

// The picture of a JPEG data URL, decoded through a file of the test.
inline std::optional<imaging::Image> dataURLImage(std::string_view url, const std::filesystem::path& scratch) {
    const std::string bytes = dataURLBytes(url);
    if (bytes.size() < 4) return std::nullopt;
    writeBytes(scratch, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return imaging::decodeImage(scratch);
}

}  // namespace orv::test
