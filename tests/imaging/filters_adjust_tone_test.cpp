// Numbers of our highlight/shadow, vibrance, sharpening, noise-reduction and
// vignette formulas.
#include "imaging/filters/highlight_shadow.h"
#include "imaging/filters/noise_reduction.h"
#include "imaging/filters/sharpen.h"
#include "imaging/filters/vibrance.h"
#include "imaging/filters/vignette.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orv::imaging::filters {
namespace {

TEST(HighlightShadowFilter, GainTable) {
    struct Case { float h, s, lb, gain; } cases[] = {
        {1, 0, 0.3f, 1},                       // neutral
        {1, 1, 0, 2},                          // full lift at black surroundings
        {1, 1, 1, 1},                          // no lift in highlights
        {1, -1, 0, 0},                         // full darkening, never negative
        {0, 0, 1, 0.5f},                       // highlights pulled down by half
        {0, 0, 0.5f, 1 - 0.5f * 0.25f},
        {1, 0.5f, 2, 1},                       // guide clamped to 1
    };
    for (const auto& c : cases) {
        HighlightShadow hs{c.h, c.s, 2};
        EXPECT_NEAR(hs.gain(c.lb), c.gain, 1e-6) << c.h << " " << c.s << " " << c.lb;
    }
    test::TempHome home;
    Image flat = Image::filled(16, 16, 0.2f, 0.4f, 0.6f);
    Image out = highlightShadowAdjust(flat, {1, 1, 2});
    float lb = 0.2126f * 0.2f + 0.7152f * 0.4f + 0.0722f * 0.6f;
    float g = 1 + (1 - lb) * (1 - lb);
    EXPECT_NEAR(out.pixel(8, 8)[0], 0.2f * g, 1e-5);
    EXPECT_NEAR(out.pixel(8, 8)[2] / out.pixel(8, 8)[0], 3.0f, 1e-5);  // hue kept
}

TEST(VibranceFilter, WeightsDullColours) {
    struct Case { float in[3]; float amount; float out[3]; } cases[] = {
        {{0.5f, 0.5f, 0.5f}, 1, {0.5f, 0.5f, 0.5f}},  // grey has nothing to scale
        {{1, 0, 0}, 1, {1, 0, 0}},                    // saturation 1: untouched
        {{0.6f, 0.5f, 0.4f}, 1, {0, 0, 0}},           // filled below
    };
    for (auto& c : cases) {
        if (c.in[0] == 0.6f) {
            float y = 0.2126f * 0.6f + 0.7152f * 0.5f + 0.0722f * 0.4f;
            float k = 1 + 0.8f * 0.8f;
            for (int i = 0; i < 3; ++i) c.out[i] = y + (c.in[i] - y) * k;
        }
        float p[4] = {c.in[0], c.in[1], c.in[2], 1};
        Vibrance{c.amount}.applyPixel(p);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.out[i], 1e-6);
        EXPECT_EQ(p[3], 1.0f);
    }
}

TEST(SharpenFilters, DetailIsAddedAndFlatIsKept) {
    test::TempHome home;
    Image step(32, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) {
            float v = x < 16 ? 0.3f : 0.7f;
            float* p = step.pixel(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    for (Image out : {unsharpMask(step, 2, 1), sharpenLuminance(step, 1, 2)}) {
        EXPECT_LT(out.pixel(15, 4)[0], 0.3f);  // undershoot on the dark side
        EXPECT_GT(out.pixel(16, 4)[0], 0.7f);  // overshoot on the bright side
        EXPECT_NEAR(out.pixel(2, 4)[1], 0.3f, 1e-4);
        EXPECT_EQ(out.pixel(2, 4)[3], 1.0f);
    }
    float px[4] = {0.5f, 0.5f, 0.5f, 1};
    float blurred[4] = {0.4f, 0.4f, 0.4f, 1};
    unsharpPixel(px, blurred, 0.5f);
    EXPECT_NEAR(px[0], 0.55f, 1e-6);
}

TEST(NoiseReductionFilter, SmoothsNoiseKeepsEdges) {
    struct Case { float level, sharp, px, blurred, want; } cases[] = {
        {0, 0, 0.5f, 0.4f, 0.5f},                             // neutral
        {0.5f, 0, 0.5f, 0.5f, 0.5f},                          // nothing to smooth
        {0.1f, 0, 0.42f, 0.4f, 0.4f + 0.02f * (1 - 0.01f / (0.01f + 0.0004f))},
        {-1, -1, 0.5f, 0.4f, 0.5f},                           // negatives act as 0
        {0, 1, 0.5f, 0.4f, 0.5f + 0.25f * 0.1f},              // sharpening only
    };
    for (const auto& c : cases) {
        float p[4] = {c.px, c.px, c.px, 1}, b[4] = {c.blurred, c.blurred, c.blurred, 1};
        NoiseReduction{c.level, c.sharp}.applyPixel(p, b);
        EXPECT_NEAR(p[0], c.want, 1e-6) << c.level << " " << c.sharp;
    }
}

TEST(VignetteFilter, Falloff) {
    Vignette v{1.0f, 1.5f};
    EXPECT_NEAR(v.gain(50, 50, 101, 101), 1.0f, 1e-3);  // centre
    EXPECT_NEAR(v.gain(0, 0, 1000, 1000), 0.0f, 1e-6);  // corner, full strength
    Vignette light{-0.5f, 1.5f};
    EXPECT_NEAR(light.gain(0, 0, 1000, 1000), 1.5f, 1e-6);
    Vignette hard{1.0f, 0.0f};
    EXPECT_EQ(hard.gain(10, 10, 100, 100), 0.0f);     // zero radius: hard edge, no division
    // Half way to the corner: u = 0.5 * 2 / 1.5, smooth ramp of it.
    float u = 2.0f / 3.0f, w = u * u * u * (u * (6 * u - 15) + 10);
    Vignette half{1.0f, 1.5f};
    EXPECT_NEAR(half.gain(749, 749, 1000, 1000), 1 - w, 2e-3);
}

}  // namespace
}  // namespace orv::imaging::filters
