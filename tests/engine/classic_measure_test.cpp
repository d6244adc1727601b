/*
 * Checks the classic engine's picture measures against hand-worked numbers: a contrast stretch
 * found from an 8-bit bitmap, exponents that bring red and blue medians onto green, channel
 * medians of a float image over a region, and grey-world white-balance gains. Each test builds
 * pixels with known levels, calls one measure and compares the optional result, or its absence,
 * with expected values.
 */
#include "engine/classic/ClassicMeasure.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using namespace orv::engine::classic;
using orv::imaging::Image;

namespace {
// A grey 8-bit bitmap whose pixels take `levels` in turn.
Bitmap8 greyBitmap(int w, int h, std::vector<std::uint8_t> levels) {
    // Four bytes a pixel with alpha 255; levels repeat by pixel index, so with {51, 204} and an
    // even width each row alternates and half the pixels take each level.
    Bitmap8 b{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const std::uint8_t v = levels[i % levels.size()];
        b.rgba[4 * i] = b.rgba[4 * i + 1] = b.rgba[4 * i + 2] = v;
        b.rgba[4 * i + 3] = 255;
    }
    return b;
}
}  // namespace

TEST(ClassicMeasure, StretchesOnlyAMiddleRange) {
    orv::test::TempHome home;
    struct Case { Bitmap8 bm; bool stretched; float gain, bias; };
    const Case cases[] = {
        {greyBitmap(100, 80, {51, 204}), true, 1.5f, -0.3f},        // range 0.6: gain 1 / 0.6 capped at 1.5
        {greyBitmap(100, 80, {0, 255}), false, 1, 0},              // range 1
        {greyBitmap(100, 80, {40, 215}), true, 0, 0},              // checked below
        {greyBitmap(12, 12, {51, 204}), false, 1, 0},              // 100 pixels: threshold 0, range 1
        {greyBitmap(100, 80, {100, 110}), false, 1, 0},            // range 0.039
    };
    // The third case has range 175 / 255 = 0.686 and is stretched by 1.457.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto s = stretchFor(c.bm);
        // The bias follows from the low level times the gain: -40 / 255 × 255 / 175 = -40 / 175 =
        // -0.229; only red's gain and green's bias are asserted here.
        if (i == 2) {
            ASSERT_TRUE(s);
            EXPECT_NEAR(s->gain[0], 255.0 / 175, 1e-6);
            EXPECT_NEAR(s->bias[1], -40.0 / 175, 1e-6);
            continue;
        }
        // The first case's bias comes the same way, -51 / 255 × 1.5 = -0.3; a case marked
        // unstretched must return no value at all.
        EXPECT_EQ(bool(s), c.stretched) << i;
        if (s) {
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(s->gain[ch], c.gain, 1e-6);
                EXPECT_NEAR(s->bias[ch], c.bias, 1e-6);
            }
        }
    }
}

TEST(ClassicMeasure, MedianExponentsMoveRedAndBlueOntoGreen) {
    struct Case { std::array<double, 3> med; bool any; double r, b; };
    const double g = 0.5;
    const Case cases[] = {
        {{0.3, 0.05, 0.3}, false, 1, 1},                                   // green too dark
        {{0.3, 0.95, 0.3}, false, 1, 1},                                   // green too bright
        {{0.99, g, 0.4}, true, 1, std::log(g) / std::log(0.4)},           // red kept, blue changes
        {{std::pow(g, 2.5), g, std::pow(g, 0.4)}, true, 0.6, 1.7},         // 0.4 → 0.6, 2.5 → 1.7
        {{0.505, g, 0.495}, false, 1, 1},                                  // both within 0.02 of 1
    };
    for (const auto& c : cases) {
        // Exact exponents for the fourth case would be 0.4 and 2.5, since median^e must equal 0.5;
        // the expected 0.6 and 1.7 lie nearer 1.
        const auto e = medianExponents(c.med);
        ASSERT_EQ(bool(e), c.any) << c.med[0];
        if (!e) continue;
        EXPECT_NEAR((*e)[0], c.r, 1e-9);
        EXPECT_NEAR((*e)[1], c.b, 1e-9);
    }
}

TEST(ClassicMeasure, MediansCountTheRegion) {
    Image im(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            float* p = im.pixel(x, y);
            p[0] = float(x) / 39.0f;  // columns 4..35 counted: median column 19 or 20
            p[1] = 0.25f;
            p[2] = y < 15 ? 0.1f : 0.9f;
            p[3] = 1;
        }
    const auto m = medianOfChannels(im, std::nullopt);
    ASSERT_TRUE(m);
    // Expected medians are channel values truncated to 1024 steps: 0.25 × 1023 = 255.75 becomes
    // 255, giving 0.2493.
    EXPECT_NEAR((*m)[0], double(int(19.0f / 39.0f * 1023)) / 1023, 1e-9);
    EXPECT_NEAR((*m)[1], double(int(0.25f * 1023)) / 1023, 1e-9);
    EXPECT_NEAR((*m)[2], double(int(0.1f * 1023)) / 1023, 1e-9);
    // 16 pixels are too few; under 5 pixels a side is no render.
    EXPECT_FALSE(medianOfChannels(im, NormRect{0, 0, 0.1, 0.1}));
    EXPECT_FALSE(medianOfChannels(Image::filled(4, 40, 0.5f, 0.5f, 0.5f), std::nullopt));
}

TEST(ClassicMeasure, GreyWorldBalanceOnMidTones) {
    auto tinted = [](int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        Bitmap8 bm{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
            bm.rgba[4 * i] = r; bm.rgba[4 * i + 1] = g; bm.rgba[4 * i + 2] = b; bm.rgba[4 * i + 3] = 255;
        }
        return bm;
    };
    // Means (150, 120, 90), grey 120: gains 0.8, 1, 1.333, softened by 0.6.
    const auto wb = whiteBalanceFor(tinted(64, 48, 150, 120, 90), std::nullopt);
    ASSERT_TRUE(wb);
    EXPECT_NEAR(wb->gain[0], 0.88, 1e-6);
    EXPECT_NEAR(wb->gain[1], 1.0, 1e-6);
    EXPECT_NEAR(wb->gain[2], 1.2, 1e-6);
    // Limits 0.7..1.4: means (220, 120, 20) give gains 0.545 and 6 before softening.
    const auto strong = whiteBalanceFor(tinted(64, 48, 220, 120, 20), std::nullopt);
    ASSERT_TRUE(strong);
    // Red's 1 + 0.6 × (0.545 - 1) = 0.727 stays inside the limits, while blue's 1 + 0.6 × 5 = 4 is
    // cut to 1.4.
    EXPECT_NEAR(strong->gain[0], 0.7273, 1e-3);
    EXPECT_NEAR(strong->gain[2], 1.4, 1e-6);
    // A dark picture (luma at most 64) and one with 10 counted pixels are left alone.
    EXPECT_FALSE(whiteBalanceFor(tinted(64, 48, 64, 64, 64), std::nullopt));
    Bitmap8 few = tinted(64, 48, 20, 20, 20);
    for (int i = 0; i < 10; ++i) {
        // Pixel index is row × 64 + column, so these ten are row 20, columns 20 to 29, on an
        // otherwise dark (20, 20, 20) picture.
        std::uint8_t* p = few.rgba.data() + 4 * (std::size_t(20) * 64 + 20 + i);
        p[0] = 150; p[1] = 120; p[2] = 90;
    }
    EXPECT_FALSE(whiteBalanceFor(few, std::nullopt));
    few.rgba[4 * (std::size_t(21) * 64 + 20)] = 150;  // an eleventh mid-tone
    few.rgba[4 * (std::size_t(21) * 64 + 20) + 1] = 120;
    few.rgba[4 * (std::size_t(21) * 64 + 20) + 2] = 90;
    // Ten counted pixels give no balance; eleven give one.
    EXPECT_TRUE(whiteBalanceFor(few, std::nullopt));
}
