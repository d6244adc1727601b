/*
 * Checks ToneCurve, both evaluated in double precision and read through its float table. The curve
 * must pass exactly through its knots, stay monotone without overshoot, use the stated Hermite
 * tangents and extend straight past the ends. It must also tolerate unsorted, duplicate, missing
 * and NaN points, and leave alpha alone when applied to an image.
 */
#include "imaging/filters/tone_curve.h"
#include "imaging/filters/pixel_kernel.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using orv::imaging::filters::CurvePoint;
using orv::imaging::filters::ToneCurve;

TEST(ToneCurveFilter, PassesThroughItsPointsAndStaysMonotone) {
    orv::test::TempHome home;
    const std::vector<std::vector<CurvePoint>> curves = {
        {{0, 0}, {0.15, 0.22}, {0.4, 0.5}, {0.7, 0.78}, {1, 1}},
        {{0, 0}, {0.25, 0.22}, {0.5, 0.5}, {0.75, 0.78}, {1, 1}},
        {{0, 0.04}, {0.25, 0.2}, {0.5, 0.5}, {0.75, 0.78}, {1, 0.95}},
        {{0, 0}, {0.25, 0.5}, {0.5, 0.5}, {0.75, 0.5}, {1, 1}},  // a flat stretch stays flat
        {{0, 1}, {0.25, 0.5}, {0.5, 0.12}, {0.75, 0}, {1, 0}},   // falling (a shadow mask)
    };
    for (const auto& pts : curves) {
        ToneCurve c(pts);
        for (const auto& p : pts) EXPECT_NEAR(c.evaluate(p.x), p.y, 1e-12);
        // Direction is taken from the end values only, so the falling shadow-mask curve is checked
        // for never rising.
        const bool rising = pts.back().y >= pts.front().y;
        double prev = c.evaluate(0);
        for (int i = 1; i <= 1000; ++i) {
            const double v = c.evaluate(i / 1000.0);
            if (rising) EXPECT_GE(v, prev - 1e-12) << i; else EXPECT_LE(v, prev + 1e-12) << i;
            // No overshoot between the end values.
            EXPECT_GE(v, std::min(pts.front().y, pts.back().y) - 1e-12);
            EXPECT_LE(v, std::max(pts.front().y, pts.back().y) + 1e-12);
            // The table is read at float precision, so it may differ from the double evaluation by
            // up to 2e-6.
            EXPECT_NEAR(c.table()(float(i / 1000.0)), v, 2e-6) << "table";
            prev = v;
        }
    }
    ToneCurve flat({{0, 0}, {0.25, 0.5}, {0.5, 0.5}, {0.75, 0.5}, {1, 1}});
    // Between two knots of equal value the curve must be exactly that value, not merely close.
    EXPECT_DOUBLE_EQ(flat.evaluate(0.4), 0.5);
}

// Between two knots the curve is the Hermite cubic, whose midpoint is
// (y0 + y1) / 2 + h (m0 − m1) / 8; tangents are the mean of the neighbouring
// secants, the end tangents the end secants (then limited against overshoot).
TEST(ToneCurveFilter, MatchesTheHermiteFormulaWithItsTangents) {
    ToneCurve c({{0, 0}, {0.25, 0.22}, {0.5, 0.5}, {0.75, 0.78}, {1, 1}});
    const auto& m = c.tangents();
    ASSERT_EQ(m.size(), 5u);
    // End secant 0.22 / 0.25 = 0.88; the inner secants (0.5 − 0.22) / 0.25 and (0.78 − 0.5) / 0.25
    // are both 1.12, so m[1] is the mean 1.0 and m[2] stays 1.12.
    EXPECT_NEAR(m[0], 0.88, 1e-12);
    EXPECT_NEAR(m[1], (0.88 + 1.12) / 2, 1e-12);
    EXPECT_NEAR(m[2], 1.12, 1e-12);
    // First piece's midpoint: (0 + 0.22) / 2 = 0.11, plus h = 0.25 times (m0 − m1) = 0.88 − 1.0,
    // over 8.
    EXPECT_NEAR(c.evaluate(0.125), 0.11 + 0.25 * (0.88 - 1.0) / 8, 1e-12);
    // Straight continuation beyond the ends.
    EXPECT_NEAR(c.evaluate(1.5), 1 + 0.88 * 0.5, 1e-12);
    // Before x = 0 the slope is the end tangent 0.88, so −0.5 gives −0.44; after 1 the last secant
    // (1 − 0.78) / 0.25 is also 0.88, giving 1.44 at 1.5.
    EXPECT_NEAR(c.evaluate(-0.5), -0.44, 1e-12);
}

TEST(ToneCurveFilter, CopesWithUnsortedEqualAndMissingPoints) {
    const ToneCurve sorted({{0, 0}, {0.25, 0.3}, {0.5, 0.5}, {1, 1}});
    const ToneCurve shuffled({{0.5, 0.5}, {1, 1}, {0, 0}, {0.25, 0.3}});
    const ToneCurve merged({{0.5, 0.5}, {0.25, 0.2}, {1, 1}, {0, 0}, {0.25, 0.4}});  // mean 0.3 at 0.25
    for (int i = 0; i <= 20; ++i) {
        EXPECT_DOUBLE_EQ(shuffled.evaluate(i / 20.0), sorted.evaluate(i / 20.0));
        EXPECT_DOUBLE_EQ(merged.evaluate(i / 20.0), sorted.evaluate(i / 20.0));
    }
    struct Case { std::vector<CurvePoint> pts; double x, y; bool identity; };
    // An empty list and points on the diagonal both count as identity; dropping the NaN point
    // leaves the line from (0, 0) to (1, 0.5), which gives 0.25 at 0.5.
    const Case cases[] = {
        {{}, 0.3, 0.3, true},
        {{{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}}, 0.3, 0.3, true},
        {{{0.4, 0.7}, {0.4, 0.7}, {0.4, 0.7}, {0.4, 0.7}, {0.4, 0.7}}, 0.1, 0.7, false},  // one point: constant
        {{{0, 0}, {NAN, 3}, {1, 0.5}}, 0.5, 0.25, false},                                  // NaN point dropped
    };
    for (const auto& c : cases) {
        ToneCurve t(c.pts);
        EXPECT_NEAR(t.evaluate(c.x), c.y, 1e-12);
        EXPECT_EQ(t.isIdentity(), c.identity);
    }
}

TEST(ToneCurveFilter, ActsOnColourChannelsOnly) {
    orv::test::TempHome home;
    ToneCurve c({{0, 0}, {0.25, 0.22}, {0.5, 0.5}, {0.75, 0.78}, {1, 1}});
    // Channel values sit on knots 0.25, 0.5 and 0.75, so they map to 0.22, 0.5 and 0.78, while
    // alpha 0.3 must stay exact.
    auto im = orv::imaging::Image::filled(4, 3, 0.25f, 0.5f, 0.75f, 0.3f);
    orv::imaging::filters::applyInPlace(im, c);
    EXPECT_NEAR(im.pixel(3, 2)[0], 0.22f, 1e-6f);
    EXPECT_NEAR(im.pixel(3, 2)[1], 0.5f, 1e-6f);
    EXPECT_NEAR(im.pixel(3, 2)[2], 0.78f, 1e-6f);
    EXPECT_EQ(im.pixel(3, 2)[3], 0.3f);
}
