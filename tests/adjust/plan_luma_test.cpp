// A guided operation that starts from the luma gets exactly the luma plane
// of the image as it stands, whether the pass before it wrote the plane on
// its way or there was no pass to write it.
#include "adjust/Plan.h"
#include "imaging/filters/luminance.h"
#include "tests/adjust/AdjustFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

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

// What a prepared step holds (its luma plane, a blurred copy) is let go once
// the pass that used it ran, so the next step's planes take the same memory
// instead of fresh pages; every step still sees the image its pass made.
TEST(PlanLuma, APreparedStepLetsGoOfItsDataOnceItsPassRan) {
    const imaging::Image input = test::rampImage(64, 40);
    std::vector<std::weak_ptr<const imaging::Plane>> held;
    std::vector<bool> earlierAlive;
    auto step = [&](float gain) {
        return [&, gain](const imaging::Image&, imaging::Plane luma) -> RowFn {
            bool alive = false;
            for (const auto& h : held) alive = alive || !h.expired();
            earlierAlive.push_back(alive);
            auto kept = std::make_shared<const imaging::Plane>(std::move(luma));
            held.push_back(kept);
            return [kept, gain](float* px, int width, int y, int) {
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) px[4 * x + c] = (*kept)[std::size_t(y * width + x)] * gain;
            };
        };
    };
    Plan plan;
    plan.guidedByLuma(1, step(2.0f));
    plan.guidedByLuma(2, step(0.5f));
    plan.guided(3, [&](const imaging::Image&) -> RowFn {
        bool alive = false;
        for (const auto& h : held) alive = alive || !h.expired();
        earlierAlive.push_back(alive);
        return {};
    });
    const imaging::Image out = plan.run(input);
    // Each step is prepared after the pass of the one before it ran.
    EXPECT_EQ(earlierAlive, (std::vector<bool>{false, false, false}));
    for (const auto& h : held) EXPECT_TRUE(h.expired());
    // Step 2 read the luma of step 1's result: the grey luma of the input, doubled.
    const float luma = imaging::filters::lumaPlane(input)[std::size_t(7 * 64 + 5)];
    EXPECT_NEAR(out.pixel(5, 7)[0], luma * 2.0f * 0.5f, 1e-5f);
}

}  // namespace
}  // namespace orv::adjust
