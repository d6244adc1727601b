#pragma once
// Live-view frames made at run time: a colour-negative wedge lying on a
// bright light table, and JPEG / Base64 JPEG text of a picture the way a
// camera's live view sends it.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "imaging/Image.h"
#include "imaging/codec/Encode.h"
#include "platform/base64.h"
#include "tests/support/fixtures.h"

namespace orv::test {

inline constexpr float kTable = 0.95f;
inline constexpr std::array<float, 3> kFilmBase{0.85f, 0.55f, 0.35f};

// The film base attenuated by a density (the same in every channel).
inline std::array<float, 3> throughDensity(float d) {
    const float t = std::pow(10.0f, -d);
    return {kFilmBase[0] * t, kFilmBase[1] * t, kFilmBase[2] * t};
}

// A w × h light table with the film inset by `left`/`top` fractions (film
// 70 % × 70 % of the picture): a clear band of bare film base along the
// film's top quarter, then six bars of rising density left to right (their
// positives rise the same way). `left` < 0 leaves the table out: film only.
inline imaging::Image wedgeOnTable(int w, int h, double left = 0.15, double top = 0.15) {
    imaging::Image img = solidImage(w, h, kTable, kTable, kTable);
    const bool filmOnly = left < 0;
    const int fx = filmOnly ? 0 : int(w * left), fy = filmOnly ? 0 : int(h * top);
    const int fw = filmOnly ? w : int(w * 0.7), fh = filmOnly ? h : int(h * 0.7);
    for (int y = fy; y < fy + fh; ++y)
        for (int x = fx; x < fx + fw; ++x) {
            const bool clear = y < fy + fh / 4;
            const int bar = std::min(5, (x - fx) * 6 / fw);
            const auto c = clear ? kFilmBase : throughDensity(0.15f + 0.25f * float(bar));
            float* p = img.pixel(x, y);
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
        }
    return img;
}

inline std::string jpegOf(const imaging::Image& img, double quality = 0.92) {
    imaging::EncodeOptions o;
    o.quality = quality;
    return imaging::encodeImage(img, o).value_or(std::string());
}
inline std::string b64JpegOf(const imaging::Image& img) { return platform::base64Encode(jpegOf(img)); }

}  // namespace orv::test
