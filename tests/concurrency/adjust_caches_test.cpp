// The pipeline's process-wide caches under many render threads: the two
// single-entry cube caches (curves, HSL) and the engine's recovery, blacks
// and skin caches, each thread switching between settings so entries are
// built, replaced and read at once.
#include "adjust/tone/CurvesHsl.h"
#include "adjust/tone/HighlightRecovery.h"
#include "adjust/Pipeline.h"
#include "adjust/local/Skin.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace orv::adjust;

TEST(AdjustCaches, EightThreadsOnTheCubeCaches) {
    orv::imaging::Image im(32, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            float* p = im.pixel(x, y);
            p[0] = x / 32.0f;
            p[1] = y / 24.0f;
            p[2] = 0.5f;
            p[3] = 1;
        }
    setPersonSegmentation([](const std::uint8_t*, int w, int h) -> std::optional<PersonMask> {
        return PersonMask{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 255)};
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                const double k = 0.1 * ((t + i) % 3);
                EditParams p{{"cr2y", 0.6 + k}, {"hsl_green_h", k + 0.1}, {"altas", -1 - k},
                             {"tonoV", 2}, {"blacks", -1 - k}, {"piel", 0.2 + k}};
                auto out = applyAdjustments(im, p, false, nullptr, nullptr, std::string("cc") + char('0' + t % 2));
                ASSERT_EQ(out.width(), 32);
                auto cube = channelCurveCube(p);
                ASSERT_TRUE(cube);
                EXPECT_NEAR(cube->lookup(0.5f, 0.5f, 0.5f).r, float(0.6 + k), 1e-5);
            }
        });
    for (auto& th : threads) th.join();
    setPersonSegmentation(nullptr);
}

}  // namespace
