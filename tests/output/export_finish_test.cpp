/*
 * Tests for the finishing steps of an export: colour and film-rebate frames, hex colour parsing,
 * the JPEG quality search under a size limit, the resize scale per mode, sharpening levels, and
 * the output-space conversion. Many checks use sharesPixelsWith to prove that a step with nothing
 * to do hands back the caller's own pixel buffer rather than a copy. The last test checks that an
 * image handed over by move is reworked in its own buffer, while one still held elsewhere is
 * copied, and that both ways give identical bits.
 */
#include "output/ExportFinish.h"

#include "adjust/frames/ColorFrames.h"
#include "imaging/codec/Encode.h"
#include "output/ImageWriter.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <random>

using orv::imaging::Image;
using namespace orv::output;

namespace {

// Seeded random pixels, so every run sees the same picture; per-pixel noise compresses badly, so
// the size-limit test has to lower the quality to fit.
Image noisy(int w, int h, unsigned seed = 7) {
    Image im(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            p[0] = u(rng); p[1] = u(rng); p[2] = u(rng); p[3] = 1;
        }
    return im;
}

}  // namespace

// The border is the percentage of the long side, added on each side: 3 % of 300 is 9 px, giving
// 318 x 218; 50 % is capped at 30 %, so 30 px on 100 gives 160 x 110.
TEST(ExportFrame, ColourBorderSizesAndColours) {
    struct Case { const char* color; double pct; int w, h; int outW, outH; float r; };
    const Case cases[] = {
        {"blanco", 3, 300, 200, 318, 218, 1.0f},     // 9 px of white on each side
        {"#FFFFFF", 3, 600, 400, 636, 436, 1.0f},    // capitals parse
        {"ffffff", 50, 100, 50, 160, 110, 1.0f},     // capped at 30 %
        {"negro", 0.05, 1000, 10, 1002, 12, 10 / 255.f},  // 0.1 % of the long side
    };
    for (const auto& c : cases) {
        Image out = applyExportFrame(Image::filled(c.w, c.h, 0.5f, 0.5f, 0.5f), c.color, c.pct, false, -1);
        EXPECT_EQ(out.width(), c.outW) << c.color;
        EXPECT_EQ(out.height(), c.outH) << c.color;
        EXPECT_NEAR(out.pixel(0, 0)[1], c.r, 0.02f) << c.color;  // white and grey stay neutral in P3
        // The photo's centre keeps its grey exactly, so the frame only adds pixels around it.
        EXPECT_NEAR(out.pixel(c.outW / 2, c.outH / 2)[1], 0.5f, 1e-6f);
    }
}

// Each of these fails to parse: a colour name the frame does not know, five and seven hex digits,
// an empty string and a non-hex letter; the image comes back as the same buffer.
TEST(ExportFrame, UnparsableColourLeavesTheImage) {
    Image in = Image::filled(40, 30, 0.2f, 0.3f, 0.4f);
    for (const char* c : {"red", "#12345", "#1234567", "", "12345g"}) {
        Image out = applyExportFrame(in, c, 3, false, -1);
        EXPECT_TRUE(out.sharesPixelsWith(in)) << c;
    }
}

TEST(ExportFrame, RoundedBorderShowsTheColourInTheCorners) {
    Image out = applyExportFrame(Image::filled(300, 200, 0, 0, 0), "blanco", 3, true, -1);
    ASSERT_EQ(out.width(), 318);
    // The photo's corner pixel (9, 9) lies outside a 7-pixel corner arc.
    EXPECT_GT(out.pixel(9, 9)[0], 0.9f);
    // The photo's centre stays black: only the corners outside the arc take the frame colour.
    EXPECT_LT(out.pixel(159, 109)[0], 1e-6f);
}

// The rebate is drawn over the photo inside its own extent instead of enlarging it; a 16 x 16
// image is returned untouched even at 30 %.
TEST(ExportFrame, FilmRebateKeepsTheSizeAndSkipsTinyImages) {
    Image big = Image::filled(400, 300, 0.8f, 0.8f, 0.8f);
    Image framed = applyExportFrame(big, "carrete", 3, false, -1);
    EXPECT_EQ(framed.width(), 400);
    EXPECT_EQ(framed.height(), 300);
    EXPECT_LT(framed.pixel(0, 0)[0], 0.05f);            // rebate at the edge
    EXPECT_NEAR(framed.pixel(200, 150)[0], 0.8f, 1e-4f);  // photo in the window
    Image tiny = Image::filled(16, 16, 0.8f, 0.8f, 0.8f);
    EXPECT_TRUE(applyExportFrame(tiny, "carrete", 30, false, -1).sharesPixelsWith(tiny));
}

// colorHex trims spaces and tabs, takes either letter case, allows a single optional '#', and
// turns each pair into a channel: 0x72 is 114, so red is 114/255.
TEST(ExportFrame, ColorHexRule) {
    EXPECT_TRUE(orv::adjust::colorHex(" \t#0A0a0A "));
    EXPECT_FALSE(orv::adjust::colorHex("##0a0a0a"));
    auto c = orv::adjust::colorHex("722f37");
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(float(c->r), 114 / 255.f);
}

// The limit is in KiB: 50 means 51200 bytes, and the search must get there in at most eight
// encodes.
TEST(SizeLimit, FitsUnderTheLimitWithFewEncodes) {
    Image im = noisy(320, 240);
    auto choice = adjustQualityForSizeLimit(im, "srgb", 50, 0.95);
    orv::imaging::EncodeOptions o;
    o.format = orv::imaging::EncodeFormat::Jpeg;
    o.space = orv::imaging::ColorSpace::SRGB;
    o.quality = choice.quality;
    auto bytes = orv::imaging::encodeImage(toOutputSpace(im, o.space), o);
    ASSERT_TRUE(bytes);
    EXPECT_LE(bytes->size(), 51200u);
    EXPECT_LE(choice.encodes, 8);

    // A flat grey that already fits at the asked quality takes one encode and keeps 0.9.
    auto fits = adjustQualityForSizeLimit(Image::filled(64, 64, 0.5f, 0.5f, 0.5f), "p3", 500, 0.9);
    EXPECT_EQ(fits.encodes, 1);
    EXPECT_DOUBLE_EQ(fits.quality, 0.9);

    // A 1 KiB limit cannot be met, so the search stops at the lowest quality, 0.1.
    auto never = adjustQualityForSizeLimit(im, "p3", 1, 0.95);
    EXPECT_DOUBLE_EQ(never.quality, 0.1);
}

// Rows show the rules: a long edge of 50 and empty pixel sizes both give 100 px on the long side;
// pixels take the smaller ratio (1080/4000 = 0.27 beats 1920/6000); percent is held between 1 %
// and 100 %; a long edge may enlarge (4000 on 2000 is 2.0); a mode in other letter case is unknown
// and gives 1.0.
TEST(ExportResize, ScaleTable) {
    struct Case { ResizeOptions o; int w, h; double scale; };
    auto mk = [](std::string mode) { ResizeOptions o; o.mode = mode; return o; };
    ResizeOptions le50 = mk("longedge"); le50.longEdge = 50;
    ResizeOptions le4000 = mk("longedge"); le4000.longEdge = 4000;
    ResizeOptions px = mk("pixels"); px.width = 1920; px.height = 1080;
    ResizeOptions px0 = mk("pixels");
    ResizeOptions pc0 = mk("percent"); pc0.percent = 0;
    ResizeOptions pc250 = mk("percent"); pc250.percent = 250;
    ResizeOptions cm = mk("cm");
    ResizeOptions other = mk("LongEdge"); other.longEdge = 500;
    const Case cases[] = {
        {le50, 6000, 4000, 100.0 / 6000}, {le4000, 6000, 4000, 4000.0 / 6000}, {le4000, 2000, 1000, 2.0},
        {px, 6000, 4000, 0.27},           {px0, 6000, 4000, 100.0 / 6000},      {pc0, 600, 400, 0.01},
        {pc250, 600, 400, 1.0},           {cm, 6000, 4000, 2362.2047244094488 / 6000}, {other, 600, 400, 1.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(exportScale(c.o, c.w, c.h), c.scale, 1e-9) << c.o.mode;
    Image im = Image::filled(600, 400, 0.5f, 0.5f, 0.5f);
    // A scale of exactly 1 returns the same buffer, with no resample.
    EXPECT_TRUE(resizeForExport(im, 1.0)->sharesPixelsWith(im));
    Image half = *resizeForExport(im, 0.5);
    // A result beyond the pixel limit is refused, never the image unresized.
    EXPECT_FALSE(resizeForExport(Image::filled(2, 1, 0.5f, 0.5f, 0.5f), 10001.0));
    EXPECT_EQ(half.width(), 300);
    EXPECT_EQ(half.height(), 200);
}

// Level names are matched exactly: "none", empty, and "Standard" or "LOW" in the wrong case all
// leave the image as it was.
TEST(ExportSharpen, LevelsAreExactAndKeepTheExtent) {
    Image im = noisy(64, 48);
    for (const char* level : {"none", "", "Standard", "LOW"})
        EXPECT_TRUE(exportSharpen(im, level).sharesPixelsWith(im)) << level;
    // A real level gives a new buffer of the same 64 x 48 extent.
    Image s = exportSharpen(im, "standard");
    EXPECT_FALSE(s.sharesPixelsWith(im));
    EXPECT_EQ(s.width(), 64);
    EXPECT_EQ(s.height(), 48);
}

TEST(ExportFinishing, HandedOverImagesAreWorkedInPlaceWithTheSameValues) {
    // Sharpening and the output space conversion rework an image handed over
    // as the only holder of its pixels in place (no second full-size buffer
    // in an export); an image someone else still holds is copied and keeps
    // its values. Both ways give the same bits.
    using Step = std::function<Image(Image)>;
    const std::pair<const char*, Step> steps[] = {
        {"sharpen", [](Image im) { return exportSharpen(std::move(im), "high"); }},
        {"srgb", [](Image im) { return toOutputSpace(std::move(im), orv::imaging::ColorSpace::SRGB); }},
        {"adobergb", [](Image im) { return toOutputSpace(std::move(im), orv::imaging::ColorSpace::AdobeRGB); }},
    };
    const Image source = noisy(64, 48, 11);
    for (const auto& [name, step] : steps) {
        // The step takes its Image by value, so passing kept leaves a second holder; the step must
        // copy, and kept must keep the source's values.
        const Image kept = source.clone();
        const Image copied = step(kept);
        EXPECT_FALSE(copied.sharesPixelsWith(kept)) << name;
        EXPECT_EQ(kept.pixel(5, 7)[0], source.pixel(5, 7)[0]) << name;

        Image mine = source.clone();
        // The buffer address is read before the move, so it can be compared with the result's.
        const float* pixels = mine.data();
        const Image inPlace = step(std::move(mine));
        EXPECT_EQ(inPlace.data(), pixels) << name;
        for (int y = 0; y < 48; ++y)
            ASSERT_EQ(std::memcmp(inPlace.row(y), copied.row(y), 64 * 4 * sizeof(float)), 0) << name << " row " << y;
    }
}
