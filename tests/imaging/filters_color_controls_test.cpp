/*
 * Checks the colour controls kernel against hand-worked values of its saturation, brightness and
 * contrast formula. Each case is applied through applyInPlace to a small flat image, and the test
 * confirms that alpha passes through unchanged. It also checks which settings count as neutral.
 */
#include "imaging/filters/color_controls.h"
#include "imaging/filters/pixel_kernel.h"

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using orv::imaging::Image;
using orv::imaging::filters::ColorControls;

// Expected values are worked by hand from Y = 0.2126 R + 0.7152 G + 0.0722 B,
// c' = ((Y + s (c − Y)) + brightness − 0.5) × contrast + 0.5.
TEST(ColorControlsFilter, FollowsItsFormula) {
    orv::test::TempHome home;
    // The braces give saturation, brightness and contrast in that order. For example, with
    // contrast 2, red 0.8 becomes (0.8 − 0.5) × 2 + 0.5 = 1.1 and blue 0.1 becomes −0.3, with no
    // clamping to 0..1.
    struct Case { ColorControls cc; float in[3]; float out[3]; };
    const float y = 0.2126f * 0.8f + 0.7152f * 0.4f + 0.0722f * 0.1f;  // 0.46410
    const Case cases[] = {
        {{1, 0, 1}, {0.8f, 0.4f, 0.1f}, {0.8f, 0.4f, 0.1f}},                   // neutral
        {{0, 0, 1}, {0.8f, 0.4f, 0.1f}, {y, y, y}},                             // grey at Rec. 709 luma
        {{2, 0, 1}, {0.8f, 0.4f, 0.1f}, {2 * 0.8f - y, 2 * 0.4f - y, 2 * 0.1f - y}},
        {{1, 0.1f, 1}, {0.8f, 0.4f, 0.1f}, {0.9f, 0.5f, 0.2f}},
        {{1, 0, 2}, {0.8f, 0.5f, 0.1f}, {1.1f, 0.5f, -0.3f}},                   // pivot 0.5 stays
        {{0, 0, 1.05f}, {0.8f, 0.4f, 0.1f}, {(y - 0.5f) * 1.05f + 0.5f, (y - 0.5f) * 1.05f + 0.5f,
                                            (y - 0.5f) * 1.05f + 0.5f}},
        {{1, 0, 1}, {1.5f, -0.2f, 0.3f}, {1.5f, -0.2f, 0.3f}},                 // extended range kept
    };
    for (const auto& c : cases) {
        Image im = Image::filled(3, 2, c.in[0], c.in[1], c.in[2], 0.25f);
        orv::imaging::filters::applyInPlace(im, c.cc);
        // Reads the last pixel of the 3×2 image, so the kernel must reach the far corner, and its
        // alpha of 0.25 must come out unchanged.
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(im.pixel(2, 1)[ch], c.out[ch], 1e-5f) << ch;
        EXPECT_EQ(im.pixel(2, 1)[3], 0.25f);
    }
    EXPECT_TRUE(ColorControls{}.isNeutral());
    // Even a small contrast of 1.05 alone must count as not neutral.
    EXPECT_FALSE((ColorControls{1, 0, 1.05f}).isNeutral());
}
