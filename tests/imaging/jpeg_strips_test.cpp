// The JPEG encoder that works in strips joined by restart markers must
// decode to exactly the pixels of one TurboJPEG pass with the same
// settings, whatever the size, the chroma sampling and the number of
// strips; and the joined file must read without a warning.
#include "imaging/codec/Internal.h"
#include "imaging/Render.h"
#include "imaging/codec/Encode.h"
#include "imaging/color/ColorSpaces.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using orv::imaging::Image;

std::vector<std::uint8_t> rgbOf(const Image& img) { return orv::imaging::renderBytes8(img, 3); }

// Decoded RGB, or empty when the decoder failed or warned.
std::vector<std::uint8_t> decode(const std::string& jpeg, int w, int h) {
    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    const int rc = tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), px.data(), w,
                                 w * 3, h, TJPF_RGB, 0);
    int dw = 0, dh = 0, sub = 0, cs = 0;
    tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &dw, &dh, &sub, &cs);
    tjDestroy(tj);
    if (rc != 0 || dw != w || dh != h) return {};
    return px;
}

std::string onePass(const std::vector<std::uint8_t>& rgb, int w, int h, int quality, bool fullChroma) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, fullChroma ? TJSAMP_444 : TJSAMP_420, quality, 0);
    std::string s(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return s;
}

TEST(JpegStrips, SamePixelsAsOnePass) {
    struct Case { const char* name; int w, h, quality; bool fullChroma; };
    const Case cases[] = {
        {"4:4:4, many strips, restart numbers wrap", 333, 2500, 92, true},
        {"4:2:0, odd sizes, a partial last MCU row", 257, 3001, 80, false},
        {"4:4:4, one strip (small)", 64, 40, 95, true},
        {"4:2:0, width of one MCU", 16, 1500, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = orv::test::gradientImage(c.w, c.h);
        const auto rgb = rgbOf(img);
        const auto strips = orv::imaging::codec::encodeJpegStrips(
            c.w, c.h, c.quality, c.fullChroma, [&](int y0, int y1, std::uint8_t* out) {
                std::copy(rgb.begin() + std::ptrdiff_t(y0) * c.w * 3, rgb.begin() + std::ptrdiff_t(y1) * c.w * 3, out);
            });
        ASSERT_TRUE(strips);
        const auto mine = decode(*strips, c.w, c.h);
        ASSERT_FALSE(mine.empty());
        EXPECT_EQ(mine, decode(onePass(rgb, c.w, c.h, c.quality, c.fullChroma), c.w, c.h));
        // Restart markers cost a few bytes per MCU row, no more.
        EXPECT_LT(strips->size(), onePass(rgb, c.w, c.h, c.quality, c.fullChroma).size() + std::size_t(c.h) / 2 + 64);
    }
}

// Every MCU row starts after a restart, so where the strips are cut does not
// show in the file: a thumbnail cut finely for the cores is the file it was.
TEST(JpegStrips, StripHeightDoesNotChangeTheBytes) {
    struct Case { const char* name; int w, h, quality; bool fullChroma; };
    const Case cases[] = {
        {"4:2:0 thumbnail, partial last MCU row", 1000, 667, 86, false},
        {"4:4:4, partial last MCU row", 301, 203, 95, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rgb = rgbOf(orv::test::gradientImage(c.w, c.h));
        const auto rows = [&](int y0, int y1, std::uint8_t* out) {
            std::copy(rgb.begin() + std::ptrdiff_t(y0) * c.w * 3, rgb.begin() + std::ptrdiff_t(y1) * c.w * 3, out);
        };
        const auto byDefault = orv::imaging::codec::encodeJpegStrips(c.w, c.h, c.quality, c.fullChroma, rows);
        ASSERT_TRUE(byDefault);
        for (int mcuRows : {1, 3, 16}) {
            SCOPED_TRACE(mcuRows);
            const auto cut = orv::imaging::codec::encodeJpegStrips(c.w, c.h, c.quality, c.fullChroma, rows, mcuRows);
            ASSERT_TRUE(cut);
            EXPECT_TRUE(*cut == *byDefault);
        }
    }
}

TEST(JpegStrips, RefusesSizesJpegCannotHold) {
    auto never = [](int, int, std::uint8_t*) { FAIL() << "no rows should be asked for"; };
    EXPECT_FALSE(orv::imaging::codec::encodeJpegStrips(0, 10, 90, true, never));
    EXPECT_FALSE(orv::imaging::codec::encodeJpegStrips(10, 70000, 90, true, never));
}

// Converting each row inside the encoder writes the same file as converting
// the whole picture first, for JPEG and for the formats that convert a copy;
// values past the colour tables' reach take their exact route either way.
TEST(JpegStrips, ConversionInTheEncoderWritesTheSameFile) {
    using namespace orv::imaging;
    Image img = orv::test::gradientImage(203, 700);
    for (int x = 0; x < 40; ++x) {
        img.pixel(x, 3)[0] = 2.5f;
        img.pixel(x + 50, 9)[2] = -0.3f;
    }
    struct Case { EncodeFormat format; ColorSpace space; };
    for (Case c : {Case{EncodeFormat::Jpeg, ColorSpace::SRGB}, Case{EncodeFormat::Jpeg, ColorSpace::AdobeRGB},
                   Case{EncodeFormat::Jpeg, ColorSpace::DisplayP3}, Case{EncodeFormat::Png8, ColorSpace::SRGB}}) {
        SCOPED_TRACE(int(c.format) * 10 + int(c.space));
        Image converted = img.clone();
        convertColor(converted, ColorSpace::DisplayP3, Encoding::Encoded, c.space, Encoding::Encoded);
        EncodeOptions o{.format = c.format, .quality = 0.92, .space = c.space};
        const auto expected = encodeImage(converted, o);
        o.convertFromP3 = true;
        const auto inEncoder = encodeImage(img, o);
        ASSERT_TRUE(expected && inEncoder);
        EXPECT_EQ(*inEncoder, *expected);
    }
}

// A picture made band by band inside the encoder's strips writes the file
// the whole picture writes, converted or not, in both chroma samplings.
TEST(JpegStrips, PictureMadeInTheStripsWritesTheSameFile) {
    using namespace orv::imaging;
    const Image img = orv::test::gradientImage(1000, 667);
    for (double quality : {0.86, 0.95})
        for (bool convert : {false, true}) {
            SCOPED_TRACE(std::to_string(quality) + (convert ? " converted" : " as it is"));
            EncodeOptions o{.format = EncodeFormat::Jpeg, .quality = quality, .space = ColorSpace::SRGB};
            o.convertFromP3 = convert;
            const auto whole = encodeImage(img, o);
            std::vector<int> asked(667, 0);
            const auto made = encodeJpegFromRows(
                1000, 667,
                [&](int y0, int y1, Image& band) {
                    ASSERT_EQ(band.height(), y1 - y0);
                    for (int y = y0; y < y1; ++y) {
                        ++asked[std::size_t(y)];
                        std::copy_n(img.row(y), std::size_t(1000) * Image::kChannels, band.row(y - y0));
                    }
                },
                o);
            ASSERT_TRUE(whole && made);
            EXPECT_TRUE(*made == *whole);
            EXPECT_EQ(std::count(asked.begin(), asked.end(), 1), 667);  // every row made once
        }
}

}  // namespace
