/*
 * Checks GammaAdjust through applyInPlace. Each colour channel is raised to the power, and 0 and 1
 * stay fixed. Values above 1 keep growing (1.5 at power 2 gives 2.25), and a negative input gives
 * the negated power of its magnitude (−0.5 gives −0.25).
 */
#include "imaging/filters/gamma.h"
#include "imaging/filters/pixel_kernel.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using orv::imaging::Image;
using orv::imaging::filters::GammaAdjust;

TEST(GammaFilter, RaisesEachChannelAndMirrorsNegatives) {
    orv::test::TempHome home;
    struct Case { float power, in, out; };
    const Case cases[] = {
        {0.88f, 0.5f, std::pow(0.5f, 0.88f)},
        {0.88f, 0.0f, 0.0f},
        {0.88f, 1.0f, 1.0f},
        {2.0f, 1.5f, 2.25f},
        {2.0f, -0.5f, -0.25f},
    };
    for (const auto& c : cases) {
        Image im = Image::filled(2, 2, c.in, c.in, c.in, 0.5f);
        orv::imaging::filters::applyInPlace(im, GammaAdjust{c.power});
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(im.pixel(1, 1)[ch], c.out, 1e-6f);
        // Alpha 0.5 must come through exactly, untouched by the power.
        EXPECT_EQ(im.pixel(1, 1)[3], 0.5f);
    }
}
