#include "imaging/codec/Decode.h"
#include "imaging/codec/Encode.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/codec/Metadata.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/color/Icc.h"
#include "imaging/resample/Resample.h"
#include "platform/files.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace orv::imaging;
namespace fs = std::filesystem;
using Color = DecodeOptions::Color;

namespace {

struct CodecTest : ::testing::Test {
    orv::test::TempHome home;
    fs::path dir = home.dir("files");
};

DecodeOptions stored(int maxDim = 0, bool orient = true) {
    DecodeOptions o;
    o.maxDim = maxDim;
    o.applyOrientation = orient;
    o.color = Color::AsStored;
    return o;
}

double maxDiff(const Image& a, const Image& b) {
    double m = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) m = std::max(m, double(std::fabs(a.pixel(x, y)[c] - b.pixel(x, y)[c])));
    return m;
}

TEST_F(CodecTest, EveryFormatRoundTrips) {
    const Image src = orv::test::gradientImage(64, 48);
    struct Case { const char* name; fs::path path; FileFormat fmt; double tolerance; };
    // Tolerances: half an 8-bit step for lossless 8-bit, lossy codecs by
    // what quality 90 costs on a smooth gradient.
    const Case cases[] = {
        {"png8", orv::test::writePng(dir / "a.png", src, 8), FileFormat::Png, 0.5 / 255 + 1e-6},
        {"png16", orv::test::writePng(dir / "b.png", src, 16), FileFormat::Png, 0.5 / 65535 + 1e-6},
        {"tiff8", orv::test::writeTiff(dir / "c.tif", src, {.bits = 8}), FileFormat::Tiff, 0.5 / 255 + 1e-6},
        {"tiff16 strips", orv::test::writeTiff(dir / "d.tif", src, {.bits = 16}), FileFormat::Tiff, 0.5 / 65535 + 1e-6},
        {"tiff16 tiles", orv::test::writeTiff(dir / "e.tif", src, {.bits = 16, .tiled = true}), FileFormat::Tiff, 0.5 / 65535 + 1e-6},
        {"tiff float", orv::test::writeTiff(dir / "f.tif", src, {.bits = 32, .tiled = true}), FileFormat::Tiff, 1e-7},
        {"jpeg", orv::test::writeJpeg(dir / "g.jpg", src), FileFormat::Jpeg, 0.03},
        {"heic", orv::test::writeHeic(dir / "h.heic", src), FileFormat::Heif, 0.06},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniffFormat(c.path), c.fmt);
        auto d = decodeFile(c.path, stored());
        ASSERT_TRUE(d.has_value());
        ASSERT_EQ(d->image.width(), 64);
        ASSERT_EQ(d->image.height(), 48);
        EXPECT_EQ(d->nativeWidth, 64);
        EXPECT_LE(maxDiff(d->image, src), c.tolerance);
        auto size = nativeSize(c.path);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(*size, (PixelSize{64, 48}));
    }
}

TEST_F(CodecTest, SixteenBitTiffKeepsItsPrecision) {
    // Values one 16-bit step apart stay apart (8 bits would merge them).
    Image src(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            float* p = src.pixel(x, y);
            p[0] = float(20000 + x) / 65535.0f; p[1] = float(40000 + y) / 65535.0f; p[2] = 0.5f; p[3] = 1;
        }
    auto path = orv::test::writeTiff(dir / "deep.tif", src, {.bits = 16});
    auto d = decodeFile(path, stored());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bitsPerSample, 16);
    for (int x = 0; x < 31; ++x) {
        EXPECT_NEAR(d->image.pixel(x + 1, 3)[0] - d->image.pixel(x, 3)[0], 1.0f / 65535.0f, 1e-7f);
        EXPECT_NEAR(d->image.pixel(x, 3)[0], src.pixel(x, 3)[0], 1e-7f);
    }
    // Into the working space the same steps survive (no 8-bit table between).
    auto w = decodeImage(path);
    ASSERT_TRUE(w);
    EXPECT_GT(w->pixel(1, 0)[0], w->pixel(0, 0)[0]);
    // A grey TIFF with our sRGB profile decodes like the untagged one.
    auto tagged = orv::test::writeTiff(dir / "grey.tif", src, {.bits = 16, .withSrgbProfile = true, .grey = true});
    auto g = decodeImage(tagged);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->pixel(5, 5)[0], src.pixel(5, 5)[0], 2e-4f);  // grey is grey in any D65 space
    EXPECT_NEAR(g->pixel(5, 5)[1], g->pixel(5, 5)[0], 2e-4f);
}

TEST_F(CodecTest, SrgbHalfBecomesLinearAndWorkingP3) {
    auto path = orv::test::writePng(dir / "half.png", Image::filled(20, 20, 0.5f, 0.5f, 0.5f), 16);
    DecodeOptions lin;
    lin.color = Color::LinearP3;
    auto l = decodeImage(path, lin);
    ASSERT_TRUE(l);
    EXPECT_NEAR(l->pixel(3, 3)[0], 0.21404f, 1e-4f);
    auto w = decodeImage(path);  // working: encoded Display P3, grey stays 0.5
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->pixel(3, 3)[1], 0.5f, 1e-4f);
}

TEST_F(CodecTest, JpegReadIntoLinearLightGivesTheColourPassOwnValues) {
    // A linear decode turns each band into light as it reads it; the values
    // must be exactly those of the stored codes put through convertColor, in
    // every space a file may declare, at a width that leaves a row tail past
    // the last group of eight pixels.
    const Image picture = orv::test::gradientImage(203, 61);
    struct Case { const char* what; ColorSpace space; };
    for (const Case c : {Case{"srgb", ColorSpace::SRGB}, Case{"display p3", ColorSpace::DisplayP3},
                         Case{"adobe rgb", ColorSpace::AdobeRGB}}) {
        EncodeOptions o;
        o.space = c.space;
        o.quality = 0.8;
        const auto bytes = encodeImage(picture, o);
        ASSERT_TRUE(bytes) << c.what;
        const fs::path path = dir / (std::string(c.what) + ".jpg");
        ASSERT_TRUE(orv::platform::writeFileAtomic(path, *bytes)) << c.what;
        auto codes = decodeImage(path, stored(0, false));
        DecodeOptions lin;
        lin.applyOrientation = false;
        lin.color = Color::LinearP3;
        auto light = decodeImage(path, lin);
        ASSERT_TRUE(codes && light) << c.what;
        convertColor(*codes, c.space, Encoding::Encoded, ColorSpace::DisplayP3, Encoding::Linear);
        ASSERT_EQ(light->width(), codes->width());
        std::size_t differing = 0;
        for (int y = 0; y < light->height(); ++y)
            differing += std::memcmp(light->row(y), codes->row(y), sizeof(float) * 4 * std::size_t(light->width())) != 0;
        EXPECT_EQ(differing, 0u) << c.what;
    }
}

TEST_F(CodecTest, DctScaledJpegMatchesFullDecodeThenAreaReduction) {
    const Image src = orv::test::gradientImage(1600, 1200);
    auto path = orv::test::writeJpeg(dir / "big.jpg", src, {.quality = 95});
    auto reduced = decodeFile(path, stored(200));
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduced->image.width(), 200);
    ASSERT_EQ(reduced->image.height(), 150);
    auto full = decodeFile(path, stored());
    ASSERT_TRUE(full);
    Image area = areaReduce(full->image, 200, 150);
    // The 1/8 DCT scale averages each 8 x 8 block in the transform; a smooth
    // picture differs from a spatial box mean by well under 1 %.
    EXPECT_LT(maxDiff(reduced->image, area), 0.01);
    EXPECT_EQ(reduced->nativeWidth, 1600);
}

TEST_F(CodecTest, OrientationAndCaptureDateFromExif) {
    const Image src = orv::test::gradientImage(40, 20);
    auto path = orv::test::writeJpeg(dir / "o.jpg", src, {.exifOrientation = 6, .captureDate = "2021:07:04 10:11:12"});
    auto md = readMetadata(path);
    ASSERT_TRUE(md);
    EXPECT_EQ(md->orientation, 6);
    EXPECT_EQ(md->captureDate.value_or(""), "2021:07:04 10:11:12");
    EXPECT_EQ(nativeSize(path), (PixelSize{40, 20}));  // stored, not turned
    auto upright = decodeImage(path, stored());
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width(), 20);
    EXPECT_EQ(upright->height(), 40);
    auto asStored = decodeImage(path, stored(0, false));
    ASSERT_TRUE(asStored);
    EXPECT_EQ(asStored->width(), 40);
    auto tif = orv::test::writeTiff(dir / "o.tif", src, {.bits = 8, .orientation = 8});
    auto t = decodeImage(tif, stored());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width(), 20);
    EXPECT_FALSE(readMetadata(dir / "missing.jpg").has_value());
}

// A phone held sideways writes the picture as its sensor saw it and the turn
// in the container (irot/imir), with the same turn again in its Exif block.
// Every read of the file is the one upright picture, turned once: whole or
// reduced, in any colour, asked upright or not (a linear negative's read
// and the quick base ignore only tags), and its size is the turned one.
TEST_F(CodecTest, HeicIsUprightByItsContainerOnceWhateverReadsIt) {
    const Image upright = orv::test::gradientImage(48, 64);
    // The stored picture each orientation turns upright: its inverse applied.
    const struct { int orientation; int inverse; } turns[] = {{6, 8}, {8, 6}, {3, 3}, {2, 2}, {5, 5}};
    const struct Read {
        const char* name;
        std::function<std::optional<Image>(const fs::path&)> read;
    } reads[] = {
        {"whole, upright", [](const fs::path& p) { return decodeImage(p, stored()); }},
        {"whole, not asked upright", [](const fs::path& p) { return decodeImage(p, stored(0, false)); }},
        {"reduced to 32, upright", [](const fs::path& p) { return decodeImage(p, stored(32)); }},
        {"reduced to 32, linear, as thumbnails", [](const fs::path& p) {
             auto img = decodeImage(p, {.maxDim = 32, .color = Color::LinearP3});
             if (img) convertColor(*img, ColorSpace::DisplayP3, Encoding::Linear, ColorSpace::SRGB, Encoding::Encoded);
             return img;
         }},
        {"linear negative reduced to 32", [](const fs::path& p) {
             auto img = decodeLinearNegative(p, 32);
             if (img) convertColor(*img, ColorSpace::DisplayP3, Encoding::Linear, ColorSpace::SRGB, Encoding::Encoded);
             return img;
         }},
        {"quick base", [](const fs::path& p) {
             auto img = rawBase(p);
             if (img) convertColor(*img, ColorSpace::DisplayP3, Encoding::Encoded, ColorSpace::SRGB, Encoding::Encoded);
             return img;
         }},
    };
    for (const auto& turn : turns) {
        for (const int exif : {0, turn.orientation}) {
            SCOPED_TRACE("container " + std::to_string(turn.orientation) + ", Exif " + std::to_string(exif));
            const fs::path path = orv::test::writeHeic(
                dir / ("turned" + std::to_string(turn.orientation) + "-" + std::to_string(exif) + ".heic"),
                applyExifOrientation(upright, turn.inverse),
                orv::test::HeicFixture{.containerOrientation = turn.orientation, .exifOrientation = exif});
            EXPECT_EQ(nativeSize(path), (PixelSize{48, 64}));
            const auto d = decodeFile(path, stored(32));
            ASSERT_TRUE(d);
            EXPECT_EQ(d->nativeWidth, 48);
            EXPECT_EQ(d->nativeHeight, 64);
            EXPECT_GT(decodePeakBytes(path, stored(32)), 0u);
            for (const Read& r : reads) {
                SCOPED_TRACE(r.name);
                const auto img = r.read(path);
                ASSERT_TRUE(img);
                ASSERT_EQ(img->width() * 64, img->height() * 48) << img->width() << " x " << img->height();
                const Image expected =
                    img->width() == 48 ? upright : lanczos(upright, img->width(), img->height());
                // The ramps run the other way on a picture turned wrongly:
                // off by most of the range at the corners.
                EXPECT_LE(maxDiff(*img, expected), 0.1);
            }
        }
    }
}

TEST_F(CodecTest, EncodersEmbedTheirProfileAndMapQuality) {
    const Image src = orv::test::gradientImage(48, 32);
    struct Case { EncodeFormat fmt; const char* ext; };
    for (Case c : {Case{EncodeFormat::Jpeg, ".jpg"}, Case{EncodeFormat::Png8, ".png"}, Case{EncodeFormat::Png16, ".png"},
                   Case{EncodeFormat::Tiff8, ".tif"}, Case{EncodeFormat::Tiff16, ".tif"}, Case{EncodeFormat::Heif8, ".heic"}}) {
        const fs::path p = dir / (std::string("enc") + std::to_string(int(c.fmt)) + c.ext);
        EncodeOptions o;
        o.format = c.fmt;
        o.space = ColorSpace::AdobeRGB;
        std::string err;
        ASSERT_TRUE(writeImageFile(src, p, o, &err)) << err;
        auto d = decodeFile(p, stored());
        ASSERT_TRUE(d) << p;
        ASSERT_FALSE(d->icc.empty()) << p;
        EXPECT_EQ(recognizeIcc(d->icc), ColorSpace::AdobeRGB) << p;
    }
    EncodeOptions lo{.format = EncodeFormat::Jpeg, .quality = 0.0};
    EncodeOptions hi{.format = EncodeFormat::Jpeg, .quality = 1.0};
    EXPECT_LT(encodeImage(src, lo)->size(), encodeImage(src, hi)->size());
    EXPECT_EQ(formatForExtension("x.TIFF", true), EncodeFormat::Tiff16);
    EXPECT_FALSE(formatForExtension("x.gif").has_value());
    EXPECT_FALSE(writeImageFile(src, dir / "no-such-dir" / "x.jpg", {}));
}

TEST_F(CodecTest, CompressedTiffStripsReadBackExactly) {
    // Many strips (one row each at this width) compressed apart, with the
    // horizontal predictor; with and without alpha, 8 and 16 bits.
    Image src(301, 97);
    for (int y = 0; y < 97; ++y)
        for (int x = 0; x < 301; ++x) {
            float* p = src.pixel(x, y);
            p[0] = float((x * 211 + y * 17) % 65536) / 65535.0f;
            p[1] = float(x) / 300.0f;
            p[2] = float((x * y) % 256) / 255.0f;
            p[3] = float(y) / 96.0f;
        }
    for (const bool alpha : {false, true})
        for (const auto& [fmt, step] : {std::pair{EncodeFormat::Tiff8, 255.0}, std::pair{EncodeFormat::Tiff16, 65535.0}}) {
            EncodeOptions o{.format = fmt, .space = ColorSpace::SRGB, .alpha = alpha};
            const fs::path path = dir / ("strips" + std::to_string(int(fmt)) + (alpha ? "a" : "") + ".tif");
            ASSERT_TRUE(writeImageFile(src, path, o));
            auto d = decodeFile(path, stored());
            ASSERT_TRUE(d);
            double worst = 0;
            for (int y = 0; y < 97; ++y)
                for (int x = 0; x < 301; ++x)
                    for (int c = 0; c < (alpha ? 4 : 3); ++c)
                        worst = std::max(worst, double(std::fabs(d->image.pixel(x, y)[c] - src.pixel(x, y)[c])));
            EXPECT_LE(worst, 0.5 / step + 1e-6) << int(fmt) << alpha;  // rounding to the nearest step only
        }
}

TEST_F(CodecTest, FastPngIsAnOrdinaryPngOfTheSamePixels) {
    // Heights give one band, a few bands with a short last one, and many.
    for (const int h : {7, 100, 1031}) {
        Image src(173, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 173; ++x) {
                float* p = src.pixel(x, y);
                const unsigned n = unsigned(x * 7919 + y * 104729) % 256;  // detail deflate cannot flatten
                p[0] = float(n) / 255.0f;
                p[1] = float(x * 3 % 256) / 255.0f;
                p[2] = float((x ^ y) & 255) / 255.0f;
                p[3] = float(y % 256) / 255.0f;
            }
        EncodeOptions fast{.format = EncodeFormat::Png8, .space = ColorSpace::DisplayP3, .alpha = true,
                           .fastCompression = true};
        const fs::path path = dir / ("fast" + std::to_string(h) + ".png");
        ASSERT_TRUE(writeImageFile(src, path, fast));
        auto d = decodeFile(path, stored());
        ASSERT_TRUE(d) << h;
        ASSERT_EQ(d->image.height(), h);
        EXPECT_EQ(recognizeIcc(d->icc), ColorSpace::DisplayP3);
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 173; ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, double(std::fabs(d->image.pixel(x, y)[c] - src.pixel(x, y)[c])));
        EXPECT_LE(worst, 1e-6) << h;  // every value is an exact 8-bit step
    }
}

TEST_F(CodecTest, DngWrittenWithLibtiffOpensInTheRawDecoder) {
    // Left half mid grey, right half a muted red, in linear sRGB.
    Image scene(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            float* p = scene.pixel(x, y);
            if (x < 32) { p[0] = p[1] = p[2] = 0.18f; }
            else { p[0] = 0.40f; p[1] = 0.10f; p[2] = 0.05f; }
            p[3] = 1;
        }
    auto path = orv::test::writeDng(dir / "neg.dng", scene);
    EXPECT_EQ(sniffFormat(path), FileFormat::Raw);
    EXPECT_EQ(nativeSize(path), (PixelSize{64, 48}));
    DecodeOptions lin;
    lin.color = Color::LinearP3;
    auto d = decodeFile(path, lin);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->format, FileFormat::Raw);
    ASSERT_EQ(d->image.width(), 64);
    // The as-shot balance makes the grey neutral again; its level is kept
    // (no auto-brightness, gamma 1).
    const float* g = d->image.pixel(12, 24);
    EXPECT_NEAR(g[0], 0.18f, 0.01f);
    EXPECT_NEAR(g[1], 0.18f, 0.01f);
    EXPECT_NEAR(g[2], 0.18f, 0.01f);
    // The red patch, in linear P3, is the sRGB colour through the matrix.
    float r = 0.40f, gg = 0.10f, b = 0.05f;
    linearConversion(ColorSpace::SRGB, ColorSpace::DisplayP3).apply(r, gg, b);
    const float* red = d->image.pixel(50, 24);
    EXPECT_NEAR(red[0], r, 0.02f);
    EXPECT_NEAR(red[1], gg, 0.02f);
    EXPECT_NEAR(red[2], b, 0.02f);
    // Half-size decoding when half is still enough.
    auto small = decodeFile(path, [] { DecodeOptions o; o.maxDim = 20; o.color = Color::LinearP3; return o; }());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->image.width(), 20);
    EXPECT_EQ(small->image.height(), 15);
    EXPECT_NEAR(small->image.pixel(3, 7)[1], 0.18f, 0.01f);
    // The camera's orientation turns the picture, and the size says so.
    auto turned = orv::test::writeDng(dir / "turned.dng", scene, {.orientation = 6});
    EXPECT_EQ(nativeSize(turned), (PixelSize{48, 64}));
    auto t = decodeImage(turned, lin);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width(), 48);
}

// A reduced raw decode averages the mosaic straight into blocks of Bayer
// quads with LibRaw's levels, balance and flip; it must give what LibRaw's
// own full decode gives once reduced by area. Smooth pictures, so that the
// full decode's demosaicing is exact but for a pixel at the borders; the
// picture is not symmetric, so a wrong turn or mirror shows at once.
TEST_F(CodecTest, ReducedRawDecodeMatchesFullDecodeThenAreaReduction) {
    struct Case { const char* name; int w, h, maxDim; orv::test::DngFixture dng; };
    const Case cases[] = {
        {"blocks of 2 x 2 quads", 240, 160, 60, {}},
        {"half size (one quad a pixel)", 240, 160, 120, {}},
        {"quads that leave a partial block", 250, 170, 40, {}},
        {"black per cell and a white level", 240, 160, 60,
         {.blackLevel = {512, 530, 520, 540}, .whiteLevel = 60000}},
        {"balance with green not the largest", 240, 160, 60, {.asShotNeutral = {1.0f, 0.6f, 0.9f}}},
        {"turned 180", 240, 160, 60, {.orientation = 3}},
        {"turned 90 clockwise", 240, 160, 60, {.orientation = 6}},
        {"turned 90 counter-clockwise", 240, 160, 60, {.orientation = 8}},
        {"mirrored", 240, 160, 60, {.orientation = 2}},
        {"transposed", 240, 160, 60, {.orientation = 5}},
    };
    DecodeOptions full;
    full.color = Color::LinearP3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image scene = orv::test::gradientImage(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) scene.pixel(x, y)[1] *= 0.7f;  // keep clear of white
        const fs::path path = orv::test::writeDng(dir / (std::string(c.name) + ".dng"), scene, c.dng);
        DecodeOptions reducedOpts = full;
        reducedOpts.maxDim = c.maxDim;
        auto reduced = decodeFile(path, reducedOpts);
        auto whole = decodeFile(path, full);
        ASSERT_TRUE(reduced && whole);
        EXPECT_EQ(reduced->nativeWidth, whole->image.width());
        EXPECT_EQ(reduced->nativeHeight, whole->image.height());
        const Size size = fitWithin(whole->image.width(), whole->image.height(), c.maxDim);
        ASSERT_EQ(reduced->image.width(), size.width);
        ASSERT_EQ(reduced->image.height(), size.height);
        // The colour sites of a quad lie up to half a pixel from its centre,
        // on ramps of 1/240 a pixel: 0.002, and a little more where the full
        // decode demosaics the border. LibRaw's half-size route gives 0.0034.
        EXPECT_LT(maxDiff(reduced->image, areaReduce(whole->image, size.width, size.height)), 0.005);
    }
}

TEST_F(CodecTest, TiffAndPngReducedWhileReadingMatchFullDecodeThenAreaReduction) {
    struct Case { const char* name; int w, h, maxDim; std::function<fs::path(const fs::path&, const Image&)> write; };
    using orv::test::TiffFixture;
    auto tiff = [](TiffFixture f) { return [f](const fs::path& p, const Image& i) { return orv::test::writeTiff(p, i, f); }; };
    auto png = [](int bits) { return [bits](const fs::path& p, const Image& i) { return orv::test::writePng(p, i, bits); }; };
    // Sizes leave partial blocks at the right and bottom; strips of 7 rows
    // never line up with the blocks, so strips cross bands.
    const Case cases[] = {
        {"tiff16 strips", 1003, 707, 100, tiff({.bits = 16})},
        {"tiff8 one strip", 900, 640, 90, tiff({.bits = 8, .rowsPerStrip = 640})},
        {"tiff16 tiles", 1003, 707, 100, tiff({.bits = 16, .tiled = true})},
        {"tiff float (linear)", 800, 600, 70, tiff({.bits = 32})},
        {"tiff with an sRGB profile", 1003, 707, 100, tiff({.bits = 16, .withSrgbProfile = true})},
        {"tiff grey", 900, 640, 90, tiff({.bits = 16, .grey = true})},
        {"tiff turned 90 clockwise", 1003, 707, 100, tiff({.bits = 16, .orientation = 6})},
        {"tiff barely worth reducing", 401, 300, 100, tiff({.bits = 16})},
        {"png8", 1003, 707, 100, png(8)},
        {"png16", 1003, 707, 100, png(16)},
    };
    DecodeOptions full;
    full.color = Color::LinearP3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* ext = std::string_view(c.name).starts_with("png") ? ".png" : ".tif";
        const fs::path path = c.write(dir / (std::string(c.name) + ext), orv::test::gradientImage(c.w, c.h));
        DecodeOptions small = full;
        small.maxDim = c.maxDim;
        auto reduced = decodeFile(path, small);
        auto whole = decodeFile(path, full);
        ASSERT_TRUE(reduced && whole);
        EXPECT_EQ(reduced->nativeWidth, c.w);
        EXPECT_EQ(reduced->nativeHeight, c.h);
        const Size size = fitWithin(whole->image.width(), whole->image.height(), c.maxDim);
        ASSERT_EQ(reduced->image.width(), size.width);
        ASSERT_EQ(reduced->image.height(), size.height);
        // Blocks averaged while reading then finished by Lanczos, against one
        // area reduction of the whole: on ramps of about 1/1000 a pixel the
        // two filters agree to a fraction of an 8-bit step of light (0.17
        // measured, at the far corner where a partial block sits).
        EXPECT_LT(maxDiff(reduced->image, areaReduce(whole->image, size.width, size.height)), 0.3 / 255);
    }
}

TEST_F(CodecTest, ReducedWhileReadingAveragesLightNotCodes) {
    // Black and white columns: their mean light is 0.5, while averaging the
    // stored (display-encoded) codes would give 0.5 encoded, 0.21 of light.
    Image stripes = orv::test::solidImage(1200, 800, 1.0f, 1.0f, 1.0f);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); x += 2)
            for (int c = 0; c < 3; ++c) stripes.pixel(x, y)[c] = 0.0f;
    DecodeOptions small;
    small.color = Color::LinearP3;
    small.maxDim = 150;
    for (const fs::path& path : {orv::test::writeTiff(dir / "s.tif", stripes, {.bits = 16}),
                                 orv::test::writePng(dir / "s.png", stripes, 8)}) {
        SCOPED_TRACE(path.filename().string());
        auto reduced = decodeImage(path, small);
        ASSERT_TRUE(reduced);
        // Away from the edges, where the finishing filter repeats the border.
        double worst = 0;
        for (int y = 3; y < reduced->height() - 3; ++y)
            for (int x = 3; x < reduced->width() - 3; ++x)
                worst = std::max(worst, std::fabs(double(reduced->pixel(x, y)[1]) - 0.5));
        EXPECT_LT(worst, 1.0 / 255);
    }
}

TEST_F(CodecTest, PeakMemoryEstimateFollowsTheReadersRoute) {
    const Image src = orv::test::gradientImage(4200, 2800);
    const fs::path tif = orv::test::writeTiff(dir / "big.tif", src, {.bits = 8, .rowsPerStrip = 16});
    const fs::path jpg = orv::test::writeJpeg(dir / "big.jpg", src);
    const std::uint64_t whole = 4200ull * 2800 * 16;  // the picture in floats
    const std::uint64_t capped = 4096ull * 2730 * 16;  // the same at 4096 pixels
    DecodeOptions thumb;
    thumb.maxDim = 680;
    thumb.color = Color::LinearP3;
    DecodeOptions asStored = thumb;
    asStored.color = Color::AsStored;
    // Less than twice the cap: read whole, unless reduced band by band.
    DecodeOptions analysis;
    analysis.maxDim = 4096;
    analysis.color = Color::LinearP3;
    DecodeOptions analysisInBands = analysis;
    analysisInBands.exactReduceInBands = true;
    struct Case { const char* name; fs::path path; DecodeOptions opts; std::uint64_t atLeast, below; };
    const Case cases[] = {
        {"tiff reduced while read", tif, thumb, 1, whole / 2},
        {"tiff whole", tif, {}, whole, 2 * whole},
        {"tiff as stored is read whole", tif, asStored, whole, 2 * whole},
        {"tiff read whole for a cap above half its side, then shrunk", tif, analysis, whole + capped, 2 * whole + capped},
        {"tiff reduced to that cap band by band", tif, analysisInBands, capped, capped + whole / 3},
        {"jpeg scaled in the DCT", jpg, thumb, 1, whole / 2},
        {"jpeg whole", jpg, {}, whole, 2 * whole},
        {"missing", dir / "none.tif", thumb, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t peak = decodePeakBytes(c.path, c.opts);
        EXPECT_GE(peak, c.atLeast);
        EXPECT_LT(peak, c.below);
    }
}

}  // namespace
