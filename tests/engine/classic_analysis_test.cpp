#include "engine/classic/ChannelAnalysis.h"
#include "engine/classic/ClassicInversion.h"

#include <gtest/gtest.h>

#include "engine/ImageProcessor.h"

#include "tests/support/TempHome.h"

using namespace orv::engine::classic;
using orv::imaging::Image;

namespace {
// A picture whose columns and rows all vary alike, with no even stretch.
float texture(int x, int y) { return 0.2f + 0.4f * float((y * 7 + x * 3) % 11) / 10.0f; }

Image textured(int w, int h) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            p[0] = p[1] = p[2] = texture(x, y);
            p[3] = 1;
        }
    return im;
}
}  // namespace

TEST(ClassicAnalysis, PixelBoundsOfRectanglesAndMargins) {
    orv::test::TempHome home;
    struct Case { std::optional<NormRect> rect; int w, h, div; PixelBounds want; };
    const Case cases[] = {
        {std::nullopt, 384, 256, 10, {38, 346, 25, 231}},
        {std::nullopt, 128, 96, 8, {16, 112, 12, 84}},
        {std::nullopt, 7, 384, 10, {1, 6, 38, 346}},         // a margin under 2 becomes 1
        {std::nullopt, 1, 1, 10, {1, 2, 1, 2}},
        {NormRect{0.9, 0.9, 0.5, 0.5}, 384, 256, 10, {345, 384, 230, 256}},
        {NormRect{0.5, 0.25, 0, 0.5}, 384, 256, 10, {192, 193, 64, 192}},  // width 0: one column
        {NormRect{0.75, 0.5, -0.5, -0.25}, 100, 100, 10, {25, 75, 25, 50}},  // standardised
        {NormRect{-3, 0, 1e300, 1}, 50, 40, 10, {0, 50, 0, 40}},
    };
    for (const auto& c : cases) EXPECT_EQ(pixelBounds(c.rect, c.w, c.h, c.div), c.want) << c.w << "x" << c.h;
}

TEST(ClassicAnalysis, DegenerateImagesGetTheDefaultAnalysis) {
    const ChannelAnalysis def = defaultChannelAnalysis();
    EXPECT_EQ(def.rBlack, 0.85);
    EXPECT_EQ(def.bBlack, 0.35);
    EXPECT_EQ(def.gWhite, 0.05);
    EXPECT_EQ(def.bMean, 0.2);
    EXPECT_FALSE(def.detectedBW);
    EXPECT_FALSE(def.contentRect);
    for (const Image& im : {Image::filled(4, 4, 0.3f, 0.2f, 0.1f), Image(), Image::filled(1000, 12, 0.5f, 0.5f, 0.5f)})
        EXPECT_EQ(analyzeNegative(im, std::nullopt), def) << im.width();
}

// 20 × 1000 scales by 0.384 to 7 × 384: too small for the picture rectangle,
// so the statistics use columns 1..5 and rows 38..345. Source pixels that fall
// only outside those (columns 0–1 and 16–19, rows 0–97 and 902–999) are
// bright; the levels show none of them was counted.
TEST(ClassicAnalysis, NarrowImageUsesTheCentralRegion) {
    Image neg(20, 1000);
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool outside = x <= 1 || x >= 16 || y <= 97 || y >= 902;
            const float v = outside ? 1.0f : 0.3f;
            float* p = neg.pixel(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    const ChannelAnalysis a = analyzeNegative(neg, std::nullopt);
    const double level = double(int(0.3f * 1023)) / 1023;
    EXPECT_NEAR(a.rBlack, level, 1e-9);
    EXPECT_NEAR(a.rWhite, level, 1e-9);
    EXPECT_NEAR(a.gMean, 0.3, 1e-6);
    EXPECT_FALSE(a.contentRect);
    EXPECT_TRUE(a.detectedBW);
}

TEST(ClassicAnalysis, FindsThePictureInsideBrightEvenBorders) {
    struct Case { int left, right, top, bottom; PixelBounds want; };
    const Case cases[] = {
        // Columns 0–37 and 342–379 are border: left 38, right 342, inset 15.
        {38, 342, 0, 300, {53, 327, 15, 285}},
        {38, 342, 30, 270, {53, 327, 42, 258}},
    };
    for (const auto& c : cases) {
        Image bm = textured(380, 300);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 380; ++x)
                if (x < c.left || x >= c.right || y < c.top || y >= c.bottom) {
                    float* p = bm.pixel(x, y);
                    p[0] = p[1] = p[2] = 0.95f;
                }
        const auto found = contentRectFromBitmap(bm);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.want);
        const ChannelAnalysis a = analyzeBitmap(bm, std::nullopt);
        ASSERT_TRUE(a.contentRect);
        EXPECT_NEAR(a.contentRect->x, c.want.x0 / 380.0, 1e-12);
        EXPECT_NEAR(a.contentRect->w, (c.want.x1 - c.want.x0) / 380.0, 1e-12);
        EXPECT_NEAR(a.contentRect->h, (c.want.y1 - c.want.y0) / 300.0, 1e-12);
        EXPECT_LT(a.rBlack, 0.9);  // no border pixel was counted
    }
    // A scan cropped inside its border: nothing to find, the central region serves.
    EXPECT_FALSE(contentRectFromBitmap(textured(380, 300)));
    EXPECT_FALSE(analyzeBitmap(textured(380, 300), std::nullopt).contentRect);
}

// 400 × 250 = 100,000 pixels, each red bin 0..999 holding 100 of them: the
// running count reaches 99,700 at bin 996 and 300 at bin 2.
TEST(ClassicAnalysis, LevelsArePercentilesOfTheRegion) {
    Image bm(400, 250);
    for (int i = 0; i < 100000; ++i) {
        float* p = bm.pixel(i % 400, i / 400);
        p[0] = (float(i % 1000) + 0.5f) / 1023.0f;
        p[1] = 0.5f;
        p[2] = 0.2f;
        p[3] = 1;
    }
    const ChannelAnalysis a = analyzeBitmap(bm, NormRect{0, 0, 1, 1});
    EXPECT_DOUBLE_EQ(a.rBlack, 996.0 / 1023);
    EXPECT_DOUBLE_EQ(a.rWhite, 2.0 / 1023);
    EXPECT_DOUBLE_EQ(a.gBlack, double(int(0.5f * 1023)) / 1023);
    EXPECT_EQ(a.contentRect, (NormRect{0, 0, 1, 1}));
    EXPECT_FALSE(a.detectedBW);
}

TEST(ClassicAnalysis, ColourlessNegativesAreDetected) {
    struct Case { float r, g, b; bool bw; };
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, true}, {0.02f, 0.01f, 0.0f, true},  // too dark to judge: counts as grey
        {0.9f, 0.5f, 0.2f, false}, {0.5f, 0.47f, 0.45f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analyzeBitmap(Image::filled(60, 40, c.r, c.g, c.b), std::nullopt).detectedBW, c.bw) << c.r;
}

// The same key answers the first analysis even for another picture; no key
// measures afresh. The levels show in the first step of the chain.
TEST(ClassicAnalysis, CachesByKeyOnly) {
    orv::test::TempHome home;
    auto ramp = [](float lo, float hi) {
        Image im(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const float t = lo + (hi - lo) * float(x) / 63.0f;
                float* p = im.pixel(x, y);
                p[0] = t; p[1] = 0.7f * t; p[2] = 0.4f * t; p[3] = 1;
            }
        return im;
    };
    const Image a = ramp(0.2f, 0.9f), b = ramp(0.3f, 0.7f);
    auto levels = [](const ColorChain& c) { return std::get<ChannelAffine>(c.steps().front()).gain[0]; };
    orv::engine::ImageProcessor engine;
    const float ka = levels(measureNegative(engine, a, "portra400", std::string("k")));
    EXPECT_EQ(levels(measureNegative(engine, b, "portra400", std::string("k"))), ka);
    EXPECT_NE(levels(measureNegative(engine, b, "portra400")), ka);
    EXPECT_NE(levels(measureNegative(engine, b, "portra400", std::string("other"))), ka);
    engine.clearPreviewCache();
    EXPECT_NE(levels(measureNegative(engine, b, "portra400", std::string("k"))), ka);
}
