// Bump distortion and perspective transform: where points come from, and
// refusal of quads that cannot be mapped.
#include "imaging/filters/bump_distortion.h"
#include "imaging/filters/perspective_transform.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orv::imaging::filters {
namespace {

// The bump has centre (100, 100), radius 50 and scale 0.5. A point 25 from the centre is at half
// the radius, so its offset is expected to shrink by 1 − 0.5 × 0.5625, to about 17.97.
TEST(BumpDistortionFilter, SourcePoints) {
    BumpDistortion b{{100, 100}, 50, 0.5};
    struct Case { PointF p, want; } cases[] = {
        {{100, 100}, {100, 100}},                   // centre stays
        {{200, 100}, {200, 100}},                   // outside the radius
        {{125, 100}, {100 + 25 * (1 - 0.5 * 0.5625), 100}},  // (1 - 0.25)^2 = 0.5625
        {{100, 150}, {100, 150}},                   // on the circle
    };
    for (const auto& c : cases) {
        PointF s = b.sourceOf(c.p);
        EXPECT_NEAR(s.x, c.want.x, 1e-9);
        EXPECT_NEAR(s.y, c.want.y, 1e-9);
    }
    // With a negative scale, the expected source lies farther from the centre than the point
    // itself.
    BumpDistortion pinch{{0, 0}, 10, -1};
    EXPECT_GT(pinch.sourceOf({5, 0}).x, 5.0);  // pinch samples further out
    // With a zero radius, the point is expected back unchanged.
    BumpDistortion neutral{{0, 0}, 0, 1};
    EXPECT_EQ(neutral.sourceOf({3, 4}).x, 3.0);
}

TEST(PerspectiveFilter, MapsCornersAndRefusesCrossedQuads) {
    Quad q{{-10, 5}, {110, -5}, {90, 55}, {10, 45}};
    // The result can be empty. When it is not, it maps the 100×50 rectangle's corners onto the
    // quad's corners in the order top left, top right, bottom right, bottom left.
    auto H = rectToQuad(100, 50, q);
    ASSERT_TRUE(H);
    struct Case { PointF in, out; } corners[] = {
        {{0, 0}, q.topLeft}, {{100, 0}, q.topRight}, {{100, 50}, q.bottomRight}, {{0, 50}, q.bottomLeft}};
    for (const auto& c : corners) {
        PointF p = H->apply(c.in);
        EXPECT_NEAR(p.x, c.out.x, 1e-9);
        EXPECT_NEAR(p.y, c.out.y, 1e-9);
        // The round trip through the inverse must land on the starting corner.
        PointF back = H->inverse()->apply(p);
        EXPECT_NEAR(back.x, c.in.x, 1e-9);
    }
    const Quad bad[] = {
        {{0, 0}, {100, 0}, {0, 50}, {100, 50}},   // bow tie: corners crossed
        {{0, 0}, {100, 0}, {100, 0}, {0, 0}},     // collapsed
        {{0, 0}, {100, 0}, {10, 10}, {0, 50}},    // concave
        {{0, 0}, {NAN, 0}, {100, 50}, {0, 50}},
    };
    // Every bad quad, including one with a NaN corner, must give an empty result.
    for (const Quad& b : bad) EXPECT_FALSE(rectToQuad(100, 50, b));

    test::TempHome home;
    Image im = Image::filled(20, 10, 0.5f, 0.5f, 0.5f);
    // A refused quad is expected to give back the input's own pixels unchanged.
    EXPECT_TRUE(perspectiveTransform(im, bad[0]).sharesPixelsWith(im));
    // This quad covers only x 5..15 of the 20-wide image, so column 0 falls outside it.
    Image shrunk = perspectiveTransform(im, {{5, 0}, {15, 0}, {15, 10}, {5, 10}});
    EXPECT_EQ(shrunk.pixel(0, 5)[3], 0.0f);  // outside the quad: transparent
    EXPECT_NEAR(shrunk.pixel(10, 5)[0], 0.5f, 1e-6);
}

}  // namespace
}  // namespace orv::imaging::filters
