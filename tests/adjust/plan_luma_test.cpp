// A guided operation that starts from the luma gets exactly the luma plane
// of the image as it stands, whether the pass before it wrote the plane on
// its way or there was no pass to write it.
#include "adjust/Plan.h"
#include "imaging/filters/luminance.h"
#include "tests/adjust/AdjustFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orv::adjust {
namespace {

bool samePlane(const imaging::Plane& a, const imaging::Plane& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(PlanLuma, HandsTheLumaOfTheImageAsItStands) {
    const imaging::Image input = test::rampImage(97, 61);
    const RowFn brighten = [](float* px, int width, int, int) {
        for (int i = 0; i < 4 * width; ++i) px[i] = px[i] * 1.37f + 0.01f;
    };
    for (bool passBefore : {true, false}) {
        SCOPED_TRACE(passBefore ? "after a pass" : "first operation");
        imaging::Image seen;
        imaging::Plane handed;
        Plan plan;
        if (passBefore) plan.pixel(1, brighten);
        plan.guidedByLuma(2, [&](const imaging::Image& im, imaging::Plane luma) -> RowFn {
            seen = im.clone();
            handed = std::move(luma);
            return [](float* px, int width, int, int) {
                for (int i = 0; i < 4 * width; ++i) px[i] *= 0.5f;
            };
        });
        std::vector<int> trace;
        const imaging::Image out = plan.run(input, &trace);
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(samePlane(handed, imaging::filters::lumaPlane(seen)));
        EXPECT_EQ(test::maxAbsDiff(seen, passBefore ? [&] {
            imaging::Image b = input.clone();
            for (int y = 0; y < b.height(); ++y) brighten(b.row(y), b.width(), y, b.height());
            return b;
        }() : input), 0.0f);
        EXPECT_EQ(trace.back(), 2);
        EXPECT_NEAR(out.pixel(10, 10)[1], seen.pixel(10, 10)[1] * 0.5f, 1e-7f);
    }
}

}  // namespace
}  // namespace orv::adjust
