// The page is served while long jobs hold the background lane of the shared
// pool: a preview or a listing starts at once, a long job of the page's own
// (the thumbnail check) waits for a background slot.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "bridge/AppBridge.h"
#include "platform/json.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using namespace orv;

struct Recorded : bridge::PageSink {
    std::vector<std::string> ids;  // main thread only
    void deliverReply(const std::string& id, const std::string&) override { ids.push_back(id); }
    void callPage(const std::string&, const std::string&) override {}
    bool has(const std::string& id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
};

// Long jobs that hold their worker until the test opens the gate.
struct LongJobs {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    bool open = false;
    void start(int count) {
        for (int i = 0; i < count; ++i)
            platform::GlobalQueue::shared().submit(platform::QoS::userInteractive,
                                                   platform::Job{.name = "largo", .run = [this] {
                                                                     std::unique_lock lk(m);
                                                                     ++running;
                                                                     cv.notify_all();
                                                                     cv.wait(lk, [&] { return open; });
                                                                 },
                                                                 .lane = platform::Lane::background});
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return running >= int(platform::GlobalQueue::shared().backgroundLimit()); });
    }
    int runningNow() {
        std::lock_guard lk(m);
        return running;
    }
    void release() {
        {
            std::lock_guard lk(m);
            open = true;
        }
        cv.notify_all();
        platform::GlobalQueue::shared().waitIdle();
    }
};

TEST(BackgroundLane, PreviewsAndListingsAreServedWhileLongJobsHoldTheLane) {
    test::TempHome home;
    const fs::path photo = test::writePng(home.dir("fotos") / "p.png", test::gradientImage(400, 300));
    auto sink = std::make_shared<Recorded>();
    auto b = bridge::AppBridge::create(sink);
    b->runStartup();

    auto& pool = platform::GlobalQueue::shared();
    LongJobs jobs;
    jobs.start(int(pool.threadCount()));  // one more than the lane holds: it waits

    b->receive(boost::json::object{{"action", "ensureThumbnails"}, {"callbackId", "check"}});
    b->receive(boost::json::object{{"action", "fastPreview"},
                                   {"callbackId", "preview"},
                                   {"path", photo.string()},
                                   {"maxW", 200},
                                   {"maxH", 200}});
    b->receive(boost::json::object{{"action", "getCatalog"}, {"callbackId", "listing"}});
    platform::mainqueue::runUntil([&] { return sink->has("preview") && sink->has("listing"); });

    // Both answers came while every long job was still blocked, and the
    // thumbnail check, itself a long job, is still waiting for the lane.
    EXPECT_EQ(jobs.runningNow(), int(pool.backgroundLimit()));
    platform::mainqueue::runPending();
    EXPECT_FALSE(sink->has("check"));

    jobs.release();
    platform::mainqueue::runUntil([&] { return sink->has("check"); });
    b->runQuit();
}

}  // namespace
