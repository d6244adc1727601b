// A JPEG read by several decoders side by side must give exactly the rows of
// one TurboJPEG pass, whatever the chroma sampling, the scale, the restart
// markers (at the ends of rows of blocks, every few rows, mid-row, none) and
// the number of decoders; and a file they cannot share, or one that is
// damaged, must come out of the decode exactly as it does from one pass.
#include "imaging/codec/Internal.h"
#include "imaging/Render.h"
#include "imaging/codec/Decode.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

using orv::imaging::Image;
using orv::test::samePixels;
namespace codec = orv::imaging::codec;

struct Coding {
    int quality = 88;
    int comps = 3;
    int hSamp = 2, vSamp = 2;  // of the first component; the others 1 x 1
    int restartRows = 0;       // a restart after this many rows of blocks
    int restartMcus = 0;       // or after this many blocks
    bool progressive = false;
};

// A picture with detail in every block, so that a misplaced or misdecoded
// row shows.
std::vector<std::uint8_t> texture(int w, int h) {
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
            p[0] = std::uint8_t((x * 7 + y * 3) ^ (y >> 2));
            p[1] = std::uint8_t((x * y) >> 5);
            p[2] = std::uint8_t(128 + 100 * ((x / 9 + y / 5) % 2) - (y & 31));
        }
    return rgb;
}

std::string encode(const std::vector<std::uint8_t>& rgb, int w, int h, const Coding& k) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    if (k.comps == 1) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_set_quality(&c, k.quality, TRUE);
    c.comp_info[0].h_samp_factor = k.hSamp;
    c.comp_info[0].v_samp_factor = k.vSamp;
    for (int i = 1; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.restart_in_rows = k.restartRows;
    c.restart_interval = JDIMENSION(k.restartMcus);
    if (k.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(c.next_scanline) * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string s(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return s;
}

// One TurboJPEG pass at num/denom, RGBA.
std::vector<std::uint8_t> onePass(const std::string& jpeg, tjscalingfactor f, int& sw, int& sh) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub, &cs);
    sw = TJSCALED(w, f);
    sh = TJSCALED(h, f);
    std::vector<std::uint8_t> px(std::size_t(sw) * sh * 4);
    tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), px.data(), sw, sw * 4, sh,
                  TJPF_RGBA, 0);
    tjDestroy(tj);
    return px;
}

// The first differing row, or -1.
int firstDifferentRow(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int sw) {
    const std::size_t stride = std::size_t(sw) * 4;
    for (std::size_t y = 0; y * stride < a.size(); ++y)
        if (std::memcmp(a.data() + y * stride, b.data() + y * stride, stride) != 0) return int(y);
    return -1;
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The file decoded into linear light at `maxDim` by one decoder and by
// `decoders` sharing it.
std::pair<std::optional<Image>, std::optional<Image>> oneAndShared(const std::filesystem::path& file, int maxDim,
                                                                   int decoders) {
    orv::imaging::DecodeOptions o;
    o.maxDim = maxDim;
    o.applyOrientation = false;
    o.color = orv::imaging::DecodeOptions::Color::LinearP3;
    auto one = orv::imaging::decodeImage(file, o);
    o.jpegDecoders = decoders;
    return {std::move(one), orv::imaging::decodeImage(file, o)};
}

TEST(JpegBands, SameRowsAsOnePass) {
    struct Case {
        const char* name;
        int w, h;
        Coding coding;
        codec::JpegBandsResult expect;
    };
    using R = codec::JpegBandsResult;
    const Case cases[] = {
        {"4:2:0, a restart every row, partial last row", 517, 1203, {.restartRows = 1}, R::decoded},
        {"4:4:4, a restart every row", 400, 900, {.hSamp = 1, .vSamp = 1, .restartRows = 1}, R::decoded},
        {"4:2:2, a restart every two rows", 333, 1000, {.hSamp = 2, .vSamp = 1, .restartRows = 2}, R::decoded},
        {"grey, a restart every row", 301, 777, {.comps = 1, .hSamp = 1, .vSamp = 1, .restartRows = 1}, R::decoded},
        {"4:2:0, restarts mid-row: skipping decoders", 300, 800, {.restartMcus = 7}, R::decoded},
        {"4:2:0, no restarts: skipping decoders", 640, 1100, {}, R::decoded},
        {"4:2:2, no restarts, odd size", 211, 999, {.hSamp = 2, .vSamp = 1}, R::decoded},
        {"grey, no restarts", 256, 600, {.comps = 1, .hSamp = 1, .vSamp = 1}, R::decoded},
        {"progressive: one pass", 320, 640, {.progressive = true}, R::unsuitable},
    };
    const tjscalingfactor scales[] = {{1, 1}, {1, 2}, {3, 8}, {1, 4}, {1, 8}};
    for (const Case& c : cases) {
        const std::string jpeg = encode(texture(c.w, c.h), c.w, c.h, c.coding);
        for (tjscalingfactor f : scales)
            for (int decoders : {2, 3, 8}) {
                SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(f.num) + "/" +
                             std::to_string(f.denom) + ", decoders " + std::to_string(decoders));
                int sw = 0, sh = 0;
                const auto want = onePass(jpeg, f, sw, sh);
                std::vector<std::uint8_t> got(want.size(), 0xAB);
                std::vector<int> bandRows(std::size_t(sh), 0);
                const auto result = codec::decodeJpegRgbaInBands(
                    reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), f.num, f.denom, sw, sh,
                    got.data(), decoders, [&](int y0, int y1) {
                        for (int y = y0; y < y1; ++y) ++bandRows[std::size_t(y)];
                    });
                ASSERT_EQ(result, c.expect);
                if (result != R::decoded) continue;
                EXPECT_EQ(firstDifferentRow(want, got, sw), -1);
                // Every row handed on once, by exactly one band.
                EXPECT_EQ(std::count(bandRows.begin(), bandRows.end(), 1), sh);
            }
    }
}

TEST(JpegBands, BandsCutSoTheirDecodersFinishTogether) {
    const auto starts = codec::jpegBandStarts(1000, 3, 0.6);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], 0);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i] % 16, 0);
        EXPECT_GT(starts[i], starts[i - 1]);
    }
    // Later bands are shorter: their decoders skip more rows first.
    EXPECT_GT(starts[1] - starts[0], starts[2] - starts[1]);
    EXPECT_GT(starts[2] - starts[1], 1000 - starts[2]);
    // Too few rows for more than one band.
    EXPECT_EQ(codec::jpegBandStarts(20, 3, 0.6).size(), 1u);
}

// Damaged files: the shared decode never hands back pixels one pass would
// not give, and the whole decode treats the file exactly as before.
TEST(JpegBands, DamagedFilesDecodeAsInOnePass) {
    orv::test::TempHome home;
    const int w = 480, h = 960;
    const std::string good = encode(texture(w, h), w, h, {.restartRows = 1});
    const std::string noRestarts = encode(texture(w, h), w, h, {});
    // The restart marker after the fifth row numbered wrong.
    std::string misnumbered = good;
    for (std::size_t i = misnumbered.find("\xFF\xDA"), seen = 0; i + 1 < misnumbered.size(); ++i)
        if (std::uint8_t(misnumbered[i]) == 0xFF && std::uint8_t(misnumbered[i + 1]) >= 0xD0 &&
            std::uint8_t(misnumbered[i + 1]) <= 0xD7 && ++seen == 5) {
            misnumbered[i + 1] = char(0xD7);
            break;
        }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut in the middle, restarts", good.substr(0, good.size() / 2)},
        {"cut in the middle, no restarts", noRestarts.substr(0, noRestarts.size() / 2)},
        {"cut just before the end", good.substr(0, good.size() - 2)},
        {"a restart numbered wrong", misnumbered},
        // A writer that set the length first and has not yet filled the
        // second half: zeros decode as rows, only the end is missing.
        {"second half still zeros, no restarts", [&] {
             std::string s = noRestarts;
             std::fill(s.begin() + std::ptrdiff_t(s.size() / 2), s.end(), '\0');
             return s;
         }()},
        {"second half still zeros, restarts", [&] {
             std::string s = good;
             std::fill(s.begin() + std::ptrdiff_t(s.size() / 2), s.end(), '\0');
             return s;
         }()},
        {"bytes flipped in the data", [&] {
             std::string s = noRestarts;
             for (std::size_t i = s.size() / 2; i < s.size() / 2 + 64; ++i) s[i] = char(s[i] ^ 0x5A);
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int sw = 0, sh = 0;
        const auto want = onePass(c.bytes, {1, 4}, sw, sh);
        std::vector<std::uint8_t> got(want.size());
        const auto result = codec::decodeJpegRgbaInBands(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                         c.bytes.size(), 1, 4, sw, sh, got.data(), 4, nullptr);
        if (result == codec::JpegBandsResult::decoded) {
            EXPECT_EQ(firstDifferentRow(want, got, sw), -1);
        }
        // Through the whole decode: the same picture, or none, either way.
        const auto file = home.dir("damaged") / "capture.jpg";
        writeBytes(file, c.bytes);
        const auto [one, shared] = oneAndShared(file, 200, 4);
        ASSERT_EQ(one.has_value(), shared.has_value());
        if (one) {
            EXPECT_TRUE(samePixels(*one, *shared));
        }
    }
}

// A file cut short and closed again with an end marker (a copy that stopped,
// a writer that gave up) is no picture, by one decoder or several: where its
// data stopped the decoder meets the end marker early, and the rest would
// be grey filler.
TEST(JpegBands, ACutFileClosedWithAnEndMarkerIsNoPicture) {
    orv::test::TempHome home;
    const int w = 480, h = 960;
    const std::string restarts = encode(texture(w, h), w, h, {.restartRows = 1});
    const std::string noRestarts = encode(texture(w, h), w, h, {});
    // Where the restart marker nearest the middle starts.
    std::size_t atRestart = 0;
    for (std::size_t i = restarts.find("\xFF\xDA"); i + 1 < restarts.size() && atRestart < restarts.size() / 2; ++i)
        if (std::uint8_t(restarts[i]) == 0xFF && std::uint8_t(restarts[i + 1]) >= 0xD0 &&
            std::uint8_t(restarts[i + 1]) <= 0xD7)
            atRestart = i;
    ASSERT_GT(atRestart, restarts.size() / 2);
    struct Case {
        const char* name;
        std::string bytes;  // the part the file kept
    };
    const Case cases[] = {
        {"restarts, cut in an interval", restarts.substr(0, restarts.size() / 2 + 100)},
        {"restarts, cut at a restart marker", restarts.substr(0, atRestart)},
        {"no restarts, cut in the middle", noRestarts.substr(0, noRestarts.size() / 2)},
        {"no restarts, cut near the end", noRestarts.substr(0, noRestarts.size() - 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = home.dir("cut") / "capture.jpg";
        writeBytes(file, c.bytes + "\xFF\xD9");
        for (int decoders : {1, 4}) {
            orv::imaging::DecodeOptions o;
            o.maxDim = 200;
            o.jpegDecoders = decoders;
            EXPECT_FALSE(orv::imaging::decodeImage(file, o).has_value()) << decoders << " decoders";
        }
    }
    // The same files whole are pictures.
    for (const std::string* whole : {&restarts, &noRestarts}) {
        const auto file = home.dir("whole") / "capture.jpg";
        writeBytes(file, *whole);
        EXPECT_TRUE(orv::imaging::decodeImage(file, {}).has_value());
    }
}

// The whole decode into linear light at a capture's analysis size: each
// band turned into light by its decoder gives the picture of one pass.
TEST(JpegBands, LinearDecodeSameAsOneDecoder) {
    orv::test::TempHome home;
    struct Case {
        const char* name;
        Coding coding;
    };
    const Case cases[] = {{"restarts every row", {.restartRows = 1}}, {"no restarts", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 2400, h = 1601;
        const std::string jpeg = encode(texture(w, h), w, h, c.coding);
        const auto file = home.dir("captures") / "capture.jpg";
        writeBytes(file, jpeg);
        const auto [one, shared] = oneAndShared(file, 500, 8);
        ASSERT_TRUE(one && shared);
        EXPECT_TRUE(samePixels(*one, *shared));
    }
}

}  // namespace
