// Previews built on many threads at once: shared faithful builds, and clears
// that land while a build is running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>


#include "engine/ImageProcessor.h"
#include "engine/preview/Faithful.h"
#include "engine/preview/FaithfulBuild.h"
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

    // `got.size()` threads that ask for the whole faithful positive (mode 2)
    // all at once, each answer into its own slot.
    std::vector<std::thread> askAtOnce(std::vector<FielPreview>& got) {
        auto ready = std::make_shared<std::atomic<std::size_t>>(0);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([this, &got, ready, i] {
                ready->fetch_add(1);
                while (ready->load() < got.size()) std::this_thread::yield();
                got[i] = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 2);
            });
        return threads;
    }
};

}  // namespace

TEST_F(PreviewBuildsTest, ConcurrentFaithfulRequestsShareOneBuild) {
    // A clock that never moves: the wait bound (its own test below) cannot
    // turn a build slowed by a loaded machine into answers without an image.
    platform::VirtualClock clock;
    engine.setFielClock(clock);
    WorkCount work;
    std::vector<FielPreview> got(4);
    for (auto& t : askAtOnce(got)) t.join();
    EXPECT_EQ(work.builds(), 1u);
    for (const auto& g : got) {
        ASSERT_TRUE(g.img);
        EXPECT_TRUE(g.fiel);
        EXPECT_EQ(test::maxDiff(*g.img, *got[0].img), 0.0f);
    }
    EXPECT_TRUE(engine.withRenderCaches([](RenderCaches& c) { return c.fielEnCurso.empty(); }));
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
    // The photo's analysis is measured apart from the preview, from the file,
    // after the clear: what it keeps is what a fresh engine measures.
    EXPECT_EQ(engine.cachedDensityAnalysis(neg, std::nullopt), ImageProcessor().densityAnalysis(neg, std::nullopt));
}

TEST_F(PreviewBuildsTest, ClearDuringFaithfulBuildIsJoinedAndItsImageNotKept) {
    Gate gate;
    engine.setRollForPath(gate.lookup());
    platform::VirtualClock clock;  // never advanced: no caller gives up here
    engine.setFielClock(clock);
    WorkCount work;
    FielPreview first, second;
    std::thread a([&] { first = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 2); });
    gate.waitEntered();
    engine.clearPreviewCache();
    // The same key after the clear joins the running build instead of
    // converting the file a second time beside it.
    std::thread b([&] { second = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 2); });
    while (clock.pending() < 2) std::this_thread::yield();  // both callers are waiting
    gate.open();
    a.join();
    b.join();
    EXPECT_EQ(work.builds(), 1u);
    ASSERT_TRUE(first.img);  // asked before the clear: gets what it asked for
    EXPECT_FALSE(second.img);  // asked after it: the outdated image is not handed on
    EXPECT_FALSE(second.fiel);
    EXPECT_TRUE(test::fielKeys(engine).empty());
    EXPECT_TRUE(engine.withRenderCaches([](RenderCaches& c) { return c.fielEnCurso.empty(); }));
    // The next request converts afresh and keeps its positive.
    const auto fresh = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 2);
    ASSERT_TRUE(fresh.img);
    EXPECT_EQ(work.builds(), 2u);
    EXPECT_EQ(test::fielKeys(engine).size(), 1u);
}

TEST_F(PreviewBuildsTest, FaithfulWaitsAreBoundedAndTheBuildGoesOn) {
    Gate gate;
    engine.setRollForPath(gate.lookup());
    platform::VirtualClock clock;
    engine.setFielClock(clock);
    WorkCount work;
    std::vector<FielPreview> got(3);
    std::vector<std::thread> callers = askAtOnce(got);
    gate.waitEntered();
    while (clock.pending() < got.size()) std::this_thread::yield();
    // Just short of the bound nobody gives up; at the bound everyone answers
    // without the faithful image, though the build is still held.
    clock.advance(kFielWaitBound - std::chrono::milliseconds(1));
    EXPECT_EQ(clock.pending(), got.size());
    clock.advance(std::chrono::milliseconds(1));
    for (auto& t : callers) t.join();  // every caller answered while the build is held
    for (const auto& g : got) {
        EXPECT_FALSE(g.img);
        EXPECT_FALSE(g.fiel);
    }
    // The build finishes on its own and the next caller is served from it.
    gate.open();
    engine.fielQueue().sync([] {});
    const auto later = previewBaseFiel(engine, neg, "generic", true, std::nullopt, 0, 0, 3);
    ASSERT_TRUE(later.img);
    EXPECT_TRUE(later.fiel);
    EXPECT_EQ(work.builds(), 1u);
}
