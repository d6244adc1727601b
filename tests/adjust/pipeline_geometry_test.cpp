// Lens and perspective geometry through the pipeline: where pixels land, and
// the image before geometry whenever the setting is degenerate.
#include "adjust/Pipeline.h"
#include "adjust/steps/GeometryShaping.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace orv::adjust {
namespace {

// One bright pixel at (x, y) of a dark w x h image.
imaging::Image dot(int w, int h, int x, int y) {
    imaging::Image im = imaging::Image::filled(w, h, 0, 0, 0);
    im.pixel(x, y)[0] = 1;
    return im;
}

struct Moved { const char* what; EditParams p; int w, h, fromX, fromY, toX, toY; float least; };

TEST(AdjustGeometry, PixelsLandWhereTheSettingSays) {
    test::TempHome home;
    const Moved cases[] = {
        {"180 degrees", {{"pRotate", 180}}, 40, 20, 10, 5, 29, 14, 0.99f},
        {"90 clockwise: top centre to right centre", {{"pRotate", 90}}, 40, 40, 20, 2, 37, 20, 0.99f},
        {"shift right 50% of half the width", {{"pOffsetX", 50}}, 40, 20, 10, 10, 20, 10, 0.99f},
        {"shift down 50% of half the height", {{"pOffsetY", 50}}, 40, 20, 10, 10, 10, 15, 0.99f},
        // Doubled, one pixel covers 2 x 2 whose centres sample it at 3/4 x 3/4.
        {"scale 200 about the centre", {{"pScale", 200}}, 40, 20, 15, 8, 10, 6, 0.56f},
    };
    for (const Moved& c : cases) {
        imaging::Image out = applyAdjustments(dot(c.w, c.h, c.fromX, c.fromY), c.p, false);
        ASSERT_EQ(out.width(), c.w);
        EXPECT_GT(out.pixel(c.toX, c.toY)[0], c.least) << c.what;
    }
}

TEST(AdjustGeometry, DegenerateSettingsReturnTheImageBeforeGeometry) {
    test::TempHome home;
    const imaging::Image im = test::rampImage(40, 30);
    const EditParams cases[] = {
        {{"pScale", 0}},
        {{"pScale", -50}},
        {{"pAspect", 400}},                  // vertical factor below zero
        {{"pVertical", 600}},                // keystone corners cross
        {{"pHorizontal", -900}},
        {{"pOffsetX", 500}},                 // moved entirely out of view
    };
    for (const EditParams& p : cases) {
        std::vector<int> trace;
        imaging::Image out = applyAdjustments(im, p, false, nullptr, nullptr, std::nullopt, &trace);
        EXPECT_EQ(trace, std::vector<int>{3});
        EXPECT_TRUE(out.sharesPixelsWith(im)) << p.begin()->first << "=" << p.begin()->second;
    }
    // Tiny images pass unchanged.
    imaging::Image tiny = test::rampImage(4, 40);
    EXPECT_TRUE(applyAdjustments(tiny, {{"pRotate", 10}}, false).sharesPixelsWith(tiny));
}

TEST(AdjustGeometry, ConstrainEnlarges) {
    GeometrySetting g;
    g.rotate = 45;
    g.constrain = true;
    auto m = geometryMap(g, 100, 100);
    ASSERT_TRUE(m);
    // s = 1 + 45/45 * 0.22: a point 10 px right of the centre ends 12.2 px away.
    imaging::filters::PointF p = m->applyAffine({60, 50});
    EXPECT_NEAR(std::hypot(p.x - 50, p.y - 50), 12.2, 1e-9);
    EXPECT_GT(p.y, 50.0);  // clockwise as seen: right turns down
}

}  // namespace
}  // namespace orv::adjust
