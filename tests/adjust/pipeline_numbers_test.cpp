// The numbers the steps derive from the sliders, and what they do to pixels.
#include "adjust/Pipeline.h"
#include "adjust/SliderCurves.h"
#include "adjust/steps/FinishShaping.h"
#include "adjust/steps/ToneShaping.h"
#include "imaging/color/white_balance.h"
#include "imaging/filters/tone_curve.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace orv::adjust {
namespace {

// smoothSlider(0.25, 1) is the quintic 0.25³·(0.25·(6·0.25 - 15) + 10) = 0.015625·6.625 =
// 0.103515625; smoothSliderV2 mixes 0.3 of the linear term with 0.7 of its square; radiusScale
// gives 1 at 1600×900, 3.75 at 800×6000 (6000/1600) and 2 at 3200.
TEST(AdjustNumbers, SliderCurves) {
    struct Case { double got, want; const char* what; } cases[] = {
        {smoothSlider(0.5, 1), 0.5, "symmetric: half at half range"},
        {smoothSlider(-0.5, 1), -0.5, "odd"},
        {smoothSlider(2, 1), 1, "saturates"},
        {smoothSlider(0.25, 1), 0.103515625, "quintic at 1/4"},
        {smoothSliderV2(1, 0.5), 0.3 * 0.5 + 0.7 * 0.25, "v2 at half"},
        {smoothSliderV2(-9, 0.5), -1, "v2 saturates"},
        {powSigned(-2), -std::pow(2, 1.7), "powSigned"},
        {powSigned(0), 0, "powSigned 0"},
        {radiusScale(1600, 900), 1, "preview"},
        {radiusScale(800, 6000), 3.75, "full size"},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 1e-12) << c.what;
}

// exposureEV rises 0.24 EV per unit (2.5 gives 0.6) and stops at 1.2 from 5 up; highlights above 0
// stay neutral, while -2 and -2 give a highlight amount of 0.7 and a shadow amount of -0.32.
TEST(AdjustNumbers, ExposureAndHighlightShadowSettings) {
    EXPECT_NEAR(exposureEV(5), 1.2, 1e-12);
    EXPECT_NEAR(exposureEV(50), 1.2, 1e-12);
    EXPECT_NEAR(exposureEV(2.5), 0.6, 1e-12);
    auto up = highlightsShadowsSetting(3, 0);
    EXPECT_EQ(up.highlightAmount, 1.0f);  // highlights above 0 do nothing
    EXPECT_TRUE(up.neutral());
    auto down = highlightsShadowsSetting(-2, -2);
    EXPECT_NEAR(down.highlightAmount, 0.7, 1e-6);
    EXPECT_NEAR(down.shadowAmount, -0.32, 1e-6);
    EXPECT_LT(down.gain(0.1f), 1.0f);  // negative shadows darken shadows
}

// The curve has five points at x = 0, 0.25, 0.5, 0.75 and 1; whites 2 moves point 3 to 0.813 and
// whites -2 to 0.687, pulling point 4 to 0.93; blacks 2 lifts point 0 to 0.085 and point 1 to
// 0.3265, while blacks -2 keeps point 0 at 0 and lowers point 1 by 0.9·0.085.
TEST(AdjustNumbers, WhitesAndBlacksCurvePoints) {
    struct Case { double w, b; bool mode2; int point; double x, y; } cases[] = {
        {2, 0, false, 3, 0.75, 0.813},   {2, 0, false, 4, 1, 1},
        {-2, 0, false, 3, 0.75, 0.687}, {-2, 0, false, 4, 1, 0.93},
        {0, 2, false, 0, 0, 0.085},     {0, 2, false, 1, 0.25, 0.3265},
        {0, -2, false, 0, 0, 0},        {0, -2, false, 1, 0.25, 0.25 - 0.9 * 0.085},
        {0, 2, true, 0, 0, 0.085},      {1, 0, true, 2, 0.5, 0.5},
    };
    for (const auto& c : cases) {
        auto pts = whitesBlacksCurve(c.w, c.b, c.mode2);
        ASSERT_TRUE(pts);
        EXPECT_NEAR((*pts)[c.point].x, c.x, 1e-12);
        EXPECT_NEAR((*pts)[c.point].y, c.y, 1e-9) << c.w << " " << c.b << " point " << c.point;
    }
    // No curve when both sliders are neutral, or when tone mode 2 hands negative blacks to the
    // separate blacks step.
    EXPECT_FALSE(whitesBlacksCurve(0, -1, true));  // mode 2: negative blacks go elsewhere
    EXPECT_FALSE(whitesBlacksCurve(0, 0, false));
}

TEST(AdjustNumbers, RangeGuard) {
    EXPECT_NEAR(rangeGuardStrength({{"exposure", 0.05}}, false), 0.01, 1e-12);
    EXPECT_FALSE(rangeGuardCurve({{"exposure", 0.05}}, false));
    auto c = rangeGuardCurve({{"exposure", 0.2}}, false);
    ASSERT_TRUE(c);
    EXPECT_NEAR((*c)[0].y, 0.0012, 1e-12);
    EXPECT_NEAR((*c)[4].y, 1 - 0.0012, 1e-12);
    // Blacks do not count once the blacks step ran; the black point stays 0.
    EXPECT_FALSE(rangeGuardCurve({{"blacks", -1}}, true));
    auto n = rangeGuardCurve({{"blacks", -1}, {"contrast", 4}}, true);
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)[0].y, 0.0);
    EXPECT_NEAR((*n)[4].y, 0.97, 1e-12);
}

TEST(AdjustNumbers, ToneCurvePassesThroughItsPointsAndKeepsOrder) {
    const CurvePoints pts = *whitesBlacksCurve(2, 2, false);
    imaging::filters::ChannelTable c = imaging::filters::ToneCurve(pts).table();
    for (const imaging::filters::CurvePoint& p : pts) EXPECT_NEAR(c(float(p.x)), p.y, 2e-6);
    float prev = -1;
    for (int i = -100; i <= 1200; ++i) {
        float y = c(i / 1000.0f);
        EXPECT_GT(y, prev);
        prev = y;
    }
    EXPECT_TRUE(std::isnan(c(NAN)));
}

// Each matrix must give (1, 1, 1) a Rec. 709 luminance of 1, so white balance moves only colour;
// 6500 with tint 0 is the identity.
TEST(AdjustNumbers, WhiteBalanceMatrix) {
    struct Case { double t, tint; double m[9]; } cases[] = {
        {6500, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {3200, 0, {0.771928, -0.214209, -0.071593, 0.006955, 1.033522, -0.034276, 0.004941, 0.012861, 2.433931}},
        {6500, 50, {1.070820, 0.108797, -0.002283, -0.003615, 0.937450, -0.006510, 0.000406, 0.001923, 1.195397}},
    };
    for (const auto& c : cases) {
        auto m = imaging::wbMatrix(c.t, c.tint);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], c.m[i], 2e-6) << c.t << " " << c.tint << " [" << i << "]";
        double s = 0.2126 * (m[0] + m[1] + m[2]) + 0.7152 * (m[3] + m[4] + m[5]) + 0.0722 * (m[6] + m[7] + m[8]);
        EXPECT_NEAR(s, 1.0, 1e-12);
    }
}

// On a 300×100 image, efL 0.004 gives no band, efL 0.3 one band of width 40, 6 or 20 as efLw is
// 0.9, 0 or unset, and edgeFix 0.5 four bands, the first of width 20.
TEST(AdjustNumbers, EdgeBands) {
    struct Case { EditParams p; std::size_t n; float band; } cases[] = {
        {{{"efL", 0.004}}, 0, 0},
        {{{"efL", 0.3}, {"efLw", 0.9}}, 1, 0.4f * 100},
        {{{"efL", 0.3}, {"efLw", 0}}, 1, 0.06f * 100},
        {{{"efL", 0.3}}, 1, 0.2f * 100},
        {{{"edgeFix", 0.5}}, 4, 0.2f * 100},
    };
    for (const auto& c : cases) {
        auto b = edgeBands(c.p, 300, 100);
        ASSERT_EQ(b.size(), c.n);
        if (c.n) {
            EXPECT_NEAR(b[0].band, c.band, 1e-4);
        }
    }
    // Width 0 makes a hard edge: distance 0 gives 1 and distance 0.5 gives 0; distance 5 of width
    // 10 gives 0.5.
    EXPECT_EQ(smoothRampFromEdge(0.5f, 0.0f), 0.0f);  // zero width: hard edge
    EXPECT_EQ(smoothRampFromEdge(0.0f, 0.0f), 1.0f);
    EXPECT_EQ(smoothRampFromEdge(5.0f, 10.0f), 0.5f);
}

// Pixel results of whole runs on small flat or ramp images.
float channelAfter(const EditParams& p, float r, float g, float b, int c, int w = 8, int h = 8) {
    // Runs the pipeline on a flat w×h colour and reads one channel of the centre pixel (4, 4 by
    // default), away from any edge effect.
    imaging::Image im = imaging::Image::filled(w, h, r, g, b);
    imaging::Image out = applyAdjustments(im, p, false);
    return out.pixel(w / 2, h / 2)[c];
}

TEST(AdjustNumbers, PixelPins) {
    test::TempHome home;
    // Output levels map black to 0.05 and white to 0.9; ccS -50 turns a colour into its Rec. 709
    // grey; the clipping view paints red 0.01 as blue 0.85 and red 0.99 as red 0.79.
    struct Case { const char* what; EditParams p; float in[3]; int channel; float want; float tol; } cases[] = {
        {"output levels: black to 0.05", {{"whiteClip", 10}, {"blackClip", 5}}, {0, 0, 0}, 0, 0.05f, 1e-6f},
        {"output levels: white to 0.9", {{"whiteClip", 10}, {"blackClip", 5}}, {1, 1, 1}, 2, 0.9f, 1e-6f},
        {"ccS -50 leaves grey", {{"ccS", -50}}, {0.9f, 0.1f, 0.3f}, 0, 0.2126f * 0.9f + 0.7152f * 0.1f + 0.0722f * 0.3f, 1e-5f},
        {"ccHi -10 is clamped to no change", {{"ccHi", -10}}, {0.8f, 0.7f, 0.6f}, 0, 0.8f, 0},
        {"white balance keeps 6500 grey", {{"tint", 0.0001}}, {0.5f, 0.5f, 0.5f}, 1, 0.5f, 1e-4f},
        {"clipping shows shadows blue", {{"showClipping", 1}}, {0.01f, 0.5f, 0.5f}, 2, 0.85f, 0},
        {"clipping shows highlights red", {{"showClipping", 1}}, {0.99f, 0.5f, 0.5f}, 0, 0.79f, 0},
        {"clipping leaves the middle", {{"showClipping", 1}}, {0.5f, 0.5f, 0.5f}, 0, 0.5f, 0},
        {"dehaze below 0 has no gamma", {{"dehaze", -1}}, {0.5f, 0.5f, 0.5f}, 0, 0.5f, 1e-6f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(channelAfter(c.p, c.in[0], c.in[1], c.in[2], c.channel), c.want, c.tol) << c.what;
    }
    // Exposure multiplies by 2^EV (grey 0.25 at 2.5 -> +0.6 EV, before the guard curve).
    float e = channelAfter({{"exposure", 2.5}}, 0.25f, 0.25f, 0.25f, 1);
    // The expected value passes 0.25·2^0.6 through the same guard curve the pipeline applies for
    // this exposure.
    imaging::filters::ChannelTable guard = imaging::filters::ToneCurve(*rangeGuardCurve({{"exposure", 2.5}}, false)).table();
    EXPECT_NEAR(e, guard(0.25f * std::exp2(0.6f)), 1e-5);
}

TEST(AdjustNumbers, RecoveryKeepsChannelRatiosAndSaturatesAtOne) {
    test::TempHome home;
    const float in[3] = {0.95f, 0.6f, 0.3f};
    imaging::Image im = imaging::Image::filled(4, 4, in[0], in[1], in[2]);
    // Recovery 1 and 3 must give identical pixels, so its strength stops at 1.
    imaging::Image one = applyAdjustments(im, {{"recovery", 1}}, false);
    imaging::Image three = applyAdjustments(im, {{"recovery", 3}}, false);
    EXPECT_EQ(test::maxAbsDiff(one, three), 0.0f);
    // Decodes sRGB by the power segment alone, enough for these values, to compare linear
    // green-to-red ratios before and after.
    auto lin = [](float v) { return std::pow((v + 0.055f) / 1.055f, 2.4f); };
    const float* p = one.pixel(1, 1);
    float ratioIn = lin(in[1]) / lin(in[0]), ratioOut = lin(p[1]) / lin(p[0]);
    EXPECT_NEAR(ratioOut, ratioIn, 1e-3);
    EXPECT_LT(p[0], in[0]);
    // Pixels whose brightest channel is below 0.35 linear are untouched.
    imaging::Image dark = imaging::Image::filled(4, 4, 0.3f, 0.2f, 0.1f);
    // (The smooth curve dips by at most a few thousandths below its 0.35 point.)
    EXPECT_LT(test::maxAbsDiff(applyAdjustments(dark, {{"recovery", 1}}, false), dark), 3e-3f);
}

TEST(AdjustNumbers, SoftenIsCappedAtSeventyPercent) {
    test::TempHome home;
    // A single bright column: the soften blend at weight 0.7 keeps 30 % of it.
    imaging::Image im = imaging::Image::filled(64, 8, 0, 0, 0);
    for (int y = 0; y < 8; ++y) im.pixel(32, y)[0] = 1.0f;
    // Clarity -2 and -5 must match exactly because the soften blend is capped at weight 0.7; the
    // bright column must then keep between 0.3 and 0.37.
    imaging::Image two = applyAdjustments(im, {{"clarity", -2}}, false);
    imaging::Image five = applyAdjustments(im, {{"clarity", -5}}, false);
    EXPECT_EQ(test::maxAbsDiff(two, five), 0.0f);  // both beyond the cap
    EXPECT_GT(two.pixel(32, 4)[0], 0.3f);
    EXPECT_LT(two.pixel(32, 4)[0], 0.3f + 0.7f * 0.1f);
}

TEST(AdjustNumbers, GrainFollowsTheImageSize) {
    // At 3200 pixels the lattice is enlarged twice: pixel pairs share a value.
    EXPECT_NEAR(radiusScale(3200, 100), 2.0, 1e-12);
    // grainNoise differs between neighbouring coordinates and lies in [0, 1).
    float a = grainNoise(10, 10), b = grainNoise(11, 10);
    EXPECT_NE(a, b);
    EXPECT_GE(a, 0.0f);
    EXPECT_LT(a, 1.0f);
    test::TempHome home;
    imaging::Image big = imaging::Image::filled(3200, 4, 0.5f, 0.5f, 0.5f);
    imaging::Image out = applyAdjustments(big, {{"grain", 2}}, false);
    // At 3200 px wide the noise lattice is doubled, so pixels 20 and 21 share a value; at 1600
    // they differ and each equals 0.3 of the noise plus 0.7 of grey 0.5.
    EXPECT_EQ(out.pixel(20, 0)[0], out.pixel(21, 0)[0]);
    imaging::Image small = imaging::Image::filled(1600, 4, 0.5f, 0.5f, 0.5f);
    imaging::Image outSmall = applyAdjustments(small, {{"grain", 2}}, false);
    EXPECT_NE(outSmall.pixel(20, 0)[0], outSmall.pixel(21, 0)[0]);
    EXPECT_NEAR(outSmall.pixel(20, 0)[0], 0.3f * grainNoise(20, 0) + 0.7f * 0.5f, 1e-6);
}

// Exposure alone scales red, green and blue by 2^EV and keeps alpha as it
// is, whether its pass copies the picture as it goes (a picture the caller
// keeps) or works in the caller's buffer (one it gives up), for ordinary
// values, -0, infinities and NaN.
TEST(AdjustNumbers, ExposureScalesColourAndKeepsAlpha) {
    // Pixel values cycle through the nine entries by (x + 2y + 5c) % 9, so every value reaches
    // every channel, alpha included.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.25f, -0.0f, 1.5f, inf, -inf, nan, -0.3f, 0.0f, 7.0f};
    imaging::Image im(13, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 13; ++x)
            for (int c = 0; c < 4; ++c) im.pixel(x, y)[c] = values[std::size_t(x + 2 * y + 5 * c) % 9];
    const EditParams p{{"exposure", 0.05}};
    // exposureEV(0.05) is 0.012, below the range-guard threshold, so the trace holds only step 5
    // and the gain is exactly 2^0.012.
    const float gain = float(std::exp2(exposureEV(0.05)));
    std::vector<int> trace;
    const imaging::Image copied = applyAdjustments(im, p, false, nullptr, nullptr, std::nullopt, &trace);
    EXPECT_EQ(trace, std::vector<int>{5});
    // The first call keeps the caller's image and must copy; the second hands over a clone, which
    // the pass may work in directly; both must agree bit for bit.
    const imaging::Image inPlace = applyAdjustments(im.clone(), p, false);
    for (const imaging::Image* out : {&copied, &inPlace})
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x)
                for (int c = 0; c < 4; ++c) {
                    const float v = im.pixel(x, y)[c], want = c == 3 ? v : v * gain;
                    // memcmp compares bits, so -0, infinities and NaN must come out exactly as
                    // multiplying by the gain gives them, and alpha exactly as it was.
                    ASSERT_EQ(std::memcmp(&out->pixel(x, y)[c], &want, 4), 0) << x << "," << y << " ch " << c;
                }
}

}  // namespace
}  // namespace orv::adjust
