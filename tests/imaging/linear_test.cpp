#include "imaging/codec/LinearNegative.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tiffio.h>

using namespace orv::imaging;
namespace fs = std::filesystem;

namespace {

struct LinearTest : ::testing::Test {
    orv::test::TempHome home;
    fs::path dir = home.dir("neg");
};

TEST_F(LinearTest, SizeRules) {
    auto big = orv::test::writeJpeg(dir / "big.jpg", orv::test::solidImage(6000, 4000, 0.3f, 0.5f, 0.7f), {.quality = 80});
    struct Case { double maxDim; int w, h; };
    for (Case c : {Case{4096, 4096, 2730}, Case{8000, 6000, 4000}, Case{0, 6000, 4000}, Case{-5, 6000, 4000}}) {
        auto img = decodeLinearNegative(big, c.maxDim);
        ASSERT_TRUE(img) << c.maxDim;
        EXPECT_EQ(img->width(), c.w) << c.maxDim;
        EXPECT_EQ(img->height(), c.h) << c.maxDim;
        EXPECT_EQ(img->extentX, 0);
        EXPECT_EQ(img->extentY, 0);
    }
}

TEST_F(LinearTest, OrdinaryFilesIgnoreOrientationAndComeOutLinear) {
    auto path = orv::test::writeJpeg(dir / "o.jpg", orv::test::solidImage(40, 24, 0.5f, 0.5f, 0.5f),
                                     {.quality = 100, .exifOrientation = 6});
    auto img = decodeLinearNegative(path, 0);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), 40);  // the tag is not applied
    EXPECT_NEAR(img->pixel(10, 10)[1], 0.214f, 0.004f);
}

TEST_F(LinearTest, RawNegativeStaysSceneLinear) {
    const auto neg = orv::test::syntheticNegative(80, 60);
    auto path = orv::test::writeDng(dir / "n.dng", neg);
    auto img = decodeLinearNegative(path, 0);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width(), 80);
    // Green is untouched by the sRGB -> P3 matrix for a neutral-free
    // colour only approximately; compare through the luminance-like sum.
    const float* p = img->pixel(40, 30);
    const float* q = neg.pixel(40, 30);
    EXPECT_NEAR(p[0] + p[1] + p[2], q[0] + q[1] + q[2], 0.02f * (q[0] + q[1] + q[2]) + 0.002f);
    EXPECT_FALSE(decodeLinearNegative(dir / "missing.dng", 0).has_value());
}

TEST_F(LinearTest, RenderNeedsMoreThanSixteenPixelsASide) {
    EXPECT_FALSE(renderLinearPixels(Image::filled(16, 100, 1, 1, 1)).has_value());
    EXPECT_FALSE(renderLinearPixels(Image::filled(100, 16, 1, 1, 1)).has_value());
    auto px = renderLinearPixels(Image::filled(17, 17, 0.1f, 0.2f, 0.3f));
    ASSERT_TRUE(px);
    EXPECT_TRUE(px->contiguous());
    EXPECT_EQ(px->pixelCount() * 4, 1156u);
    // A view (crop) is packed into a buffer without gaps, origin at 0.
    Image big = orv::test::gradientImage(100, 50);
    Image view = big.view({10, 5, 40, 30});
    auto packed = renderLinearPixels(view);
    ASSERT_TRUE(packed);
    EXPECT_TRUE(packed->contiguous());
    EXPECT_EQ(packed->extentX, 0);
    EXPECT_EQ(packed->pixel(0, 0)[0], big.pixel(10, 5)[0]);
}

}  // namespace

using orv::test::samePixels;

// A capped decode made from the full-size one holds exactly the pixels of a
// second decode whenever the reader reads the file whole for that cap, and
// is refused whenever the reader would reduce while reading.
TEST_F(LinearTest, CappedDecodeFromTheFullOneMatchesASecondDecode) {
    const Image neg = orv::test::syntheticNegative(300, 200);
    struct Case { const char* name; fs::path file; double cap; bool made; };
    const Case cases[] = {
        {"16-bit TIFF, cap above half the side", orv::test::writeTiff(dir / "a.tif", neg), 160, true},
        {"16-bit TIFF, fractional cap", dir / "a.tif", 233.7, true},
        {"16-bit PNG", orv::test::writePng(dir / "b.png", neg, 16), 151, true},
        {"raw, demosaiced whole", orv::test::writeDng(dir / "c.dng", neg), 200, true},
        {"cap above the size: the full decode itself", dir / "a.tif", 400, true},
        {"TIFF at half its side or less: reduced while read", dir / "a.tif", 150, false},
        {"raw at half size: the mosaic route", dir / "c.dng", 120, false},
        {"JPEG: DCT scaling", orv::test::writeJpeg(dir / "d.jpg", neg), 160, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto full = decodeLinearNegative(c.file, 0);
        ASSERT_TRUE(full);
        const auto made = linearNegativeFromFull(c.file, *full, c.cap);
        ASSERT_EQ(made.has_value(), c.made);
        if (!made) continue;
        const auto second = decodeLinearNegative(c.file, c.cap);
        ASSERT_TRUE(second);
        EXPECT_TRUE(samePixels(*made, *second));
        EXPECT_EQ(made->extentX, 0);
        EXPECT_EQ(made->extentY, 0);
    }
    EXPECT_FALSE(linearNegativeFromFull(dir / "a.tif", Image(), 100));
}

// A TIFF reduced band by band while it is read holds exactly the pixels of
// the whole read reduced afterwards, whatever its layout: strips (short, or
// one tall strip read row by row), tiles, 8 or 16 bits or floats, grey, an
// embedded profile; over several bands (the taps of an output row then span
// two of them) and for caps where nothing, or the block averaging, reduces.
TEST_F(LinearTest, TiffReducedInBandsMatchesTheWholeRead) {
    const Image tall = orv::test::syntheticNegative(420, 1300);
    const Image wide = orv::test::syntheticNegative(1300, 300);
    using orv::test::TiffFixture;
    struct Case { const char* name; Image img; TiffFixture tiff; double cap; };
    const Case cases[] = {
        {"16-bit strips of 7 rows", tall, {}, 800},
        {"8-bit strips with a profile", tall, {.bits = 8, .withSrgbProfile = true}, 1000},
        {"float strips", tall, {.bits = 32}, 700},
        {"16-bit tiles", tall, {.tiled = true}, 900},
        {"grey", tall, {.grey = true}, 777.5},
        {"one tall strip, read row by row", tall, {.rowsPerStrip = 1300}, 1100},
        {"landscape, barely reduced", wide, {.rowsPerStrip = 64}, 1250},
        {"cap above the size", wide, {}, 2000},
        {"half the side or less: blocks averaged", tall, {}, 640},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = orv::test::writeTiff(dir / ("t" + std::to_string(n++) + ".tif"), c.img, c.tiff);
        const auto whole = decodeLinearNegative(file, c.cap);
        const auto banded = decodeLinearNegativeInBands(file, c.cap);
        ASSERT_TRUE(whole);
        ASSERT_TRUE(banded);
        EXPECT_TRUE(samePixels(*whole, *banded));
        EXPECT_EQ(banded->extentX, 0);
        EXPECT_EQ(banded->extentY, 0);
    }
}

// Only the sampled pixels of a TIFF's reduction, made while it is read, are
// exactly those of the whole decode at every step-th column and row: for
// steps that leave rows unread, for grid rows whose source rows two
// segments share, for every layout the banded reduction takes, and for the
// files and caps it does not take (read and sampled afterwards).
TEST_F(LinearTest, SamplesOfTheReductionMatchTheWholeDecode) {
    const Image tall = orv::test::syntheticNegative(420, 1300);
    const Image wide = orv::test::syntheticNegative(1300, 300);
    using orv::test::TiffFixture;
    struct Case { const char* name; Image img; TiffFixture tiff; double cap; int step; };
    const Case cases[] = {
        {"16-bit strips of 7 rows, every pixel", tall, {}, 800, 1},
        {"16-bit strips of 64 rows, step 6", tall, {.rowsPerStrip = 64}, 1200, 6},
        {"a step wider than the taps leaves rows unread", tall, {.rowsPerStrip = 64}, 1000, 17},
        {"8-bit strips", tall, {.bits = 8, .rowsPerStrip = 30}, 1000, 3},
        {"8-bit with a profile", tall, {.bits = 8, .withSrgbProfile = true}, 1000, 5},
        {"float strips", tall, {.bits = 32}, 700, 4},
        {"16-bit tiles", tall, {.tiled = true}, 900, 7},
        {"grey", tall, {.grey = true}, 777.5, 2},
        {"one tall strip", tall, {.rowsPerStrip = 1300}, 1100, 5},
        {"landscape, barely reduced", wide, {.rowsPerStrip = 64}, 1250, 9},
        {"cap above the size", wide, {}, 2000, 6},
        {"half the side or less: blocks averaged", tall, {}, 640, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = orv::test::writeTiff(dir / ("s" + std::to_string(n++) + ".tif"), c.img, c.tiff);
        const auto whole = decodeLinearNegative(file, c.cap);
        ASSERT_TRUE(whole);
        Size asked;
        const auto got = decodeLinearNegativeSamples(file, c.cap, [&](Size s) {
            asked = s;
            return c.step;
        });
        ASSERT_TRUE(got);
        const Size size{whole->width(), whole->height()};
        EXPECT_EQ(asked, size);
        EXPECT_EQ(got->size, size);
        EXPECT_TRUE(samePixels(got->samples, everyNthPixel(*whole, c.step)));
    }
    const fs::path jpeg = orv::test::writeJpeg(dir / "j.jpg", orv::test::syntheticNegative(60, 40));
    const auto sampled = decodeLinearNegativeSamples(jpeg, 50, [](Size) { return 2; });
    const auto whole = decodeLinearNegative(jpeg, 50);
    ASSERT_TRUE(sampled);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(samePixels(sampled->samples, everyNthPixel(*whole, 2)));
}

// A strip that cannot be decoded fails the sampled read as it fails the
// whole one: none, never a partial grid.
TEST_F(LinearTest, SampledReadOfADamagedTiffGivesNone) {
    const fs::path file =
        orv::test::writeTiff(dir / "bad.tif", orv::test::syntheticNegative(420, 1300), {.rowsPerStrip = 64});
    // The zlib header of one strip in the middle zeroed.
    std::uint64_t offset = 0;
    {
        TIFF* t = TIFFOpen(file.c_str(), "r");
        ASSERT_TRUE(t);
        std::uint64_t* offsets = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
        offset = offsets[10];
        TIFFClose(t);
    }
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    const char zeros[16] = {};
    f.write(zeros, sizeof zeros);
    f.close();
    EXPECT_FALSE(decodeLinearNegative(file, 1000));
    EXPECT_FALSE(decodeLinearNegativeSamples(file, 1000, [](Size) { return 6; }));
}
