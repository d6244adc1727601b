// Previews built on many threads at once: shared faithful builds, and clears
// that land while a build is running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>


#include "engine/ImageProcessor.h"
#include "engine/preview/Faithful.h"
#include "engine/preview/PreviewBase.h"
#include "tests/engine/preview_fixtures.h"
#include "tests/support/TempHome.h"

using namespace orv;
using namespace orv::engine;
using orv::test::WorkCount;

namespace {

// Holds the first caller of the roll lookup (which every density render
// asks, outside the engine's lock) until the test opens it.
class Gate {
public:
    ImageProcessor::RollLookup lookup() {
        return [this](const std::string&) -> std::optional<std::string> {
            if (!taken_.exchange(true)) {
                std::unique_lock lock(mu_);
                entered_ = true;
                cv_.notify_all();
                cv_.wait(lock, [&] { return open_; });
            }
            return std::nullopt;
        };
    }
    void waitEntered() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::atomic<bool> taken_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    bool entered_ = false, open_ = false;
};

class PreviewBuildsTest : public ::testing::Test {
protected:
    test::TempHome home;
    ImageProcessor engine;
    std::string neg = test::writeNegativeTiff(home.dir("files"), "neg.tif", 700, 500).string();
};

}  // namespace

TEST_F(PreviewBuildsTest, ConcurrentFaithfulRequestsShareOneBuild) {
    WorkCount work;
    constexpr int kCallers = 4;
    std::vector<FielPreview> got(kCallers);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kCallers) std::this_thread::yield();
            got[std::size_t(i)] = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 2);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(work.builds(), 1u);
    for (const auto& g : got) {
        ASSERT_TRUE(g.img);
        EXPECT_TRUE(g.fiel);
        EXPECT_EQ(test::maxDiff(*g.img, *got[0].img), 0.0f);
    }
    EXPECT_TRUE(engine.withRenderCaches([](RenderCaches& c) { return c.fielEnCurso.empty() && c.fielBuilds.empty(); }));
}

TEST_F(PreviewBuildsTest, ClearDuringPreviewKeepsTheStaleResultOut) {
    Gate gate;
    engine.setRollForPath(gate.lookup());
    PreviewRequest r;
    r.path = neg;
    r.filmStock = "generic";
    r.baseMaxDim = 200;
    std::optional<imaging::Image> got;
    std::thread render([&] { got = previewBase(engine, r); });
    gate.waitEntered();
    engine.clearPreviewCache();
    gate.open();
    render.join();
    ASSERT_TRUE(got);  // the caller still gets the image it asked for
    EXPECT_TRUE(test::previewKeys(engine).empty());
    EXPECT_TRUE(test::linearKeys(engine).empty());
    EXPECT_FALSE(engine.cachedDensityAnalysis(neg, std::nullopt));
}

TEST_F(PreviewBuildsTest, ClearDuringFaithfulBuildStartsAFreshOne) {
    Gate gate;
    engine.setRollForPath(gate.lookup());
    WorkCount work;
    FielPreview first, second;
    std::thread a([&] { first = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 2); });
    gate.waitEntered();
    engine.clearPreviewCache();
    // The same key after the clear must not join the outdated build.
    std::thread b([&] { second = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 2); });
    while (engine.withRenderCaches([](RenderCaches& c) { return c.fielBuildIds; }) < 2) std::this_thread::yield();
    gate.open();
    a.join();
    b.join();
    ASSERT_TRUE(first.img && second.img);
    EXPECT_EQ(work.builds(), 2u);
    // Only the fresh build was kept.
    EXPECT_EQ(test::fielKeys(engine).size(), 1u);
    const auto cached = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 3);
    ASSERT_TRUE(cached.img);
    EXPECT_EQ(work.builds(), 2u);
}
