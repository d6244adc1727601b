// The page is served while long jobs hold the background lane of the shared
// pool: a preview or a listing starts at once, a long job of the page's own
// (the thumbnail check) waits for a background slot.
#include <gtest/gtest.h>

#include "bridge/AppBridge.h"
#include "platform/json.h"
#include "platform/queues.h"
#include "tests/support/Gate.h"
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

// A started bridge with one local photo to preview.
class BackgroundLane : public ::testing::Test {
protected:
    BackgroundLane() { b->runStartup(); }

    // Asks for a preview of the local photo and for the listing, and waits
    // until both have been answered.
    void askPreviewAndListing() {
        b->receive(boost::json::object{{"action", "fastPreview"},
                                       {"callbackId", "preview"},
                                       {"path", photo.string()},
                                       {"maxW", 200},
                                       {"maxH", 200}});
        b->receive(boost::json::object{{"action", "getCatalog"}, {"callbackId", "listing"}});
        platform::mainqueue::runUntil([&] { return sink->has("preview") && sink->has("listing"); });
    }

    test::TempHome home;
    const fs::path photo = test::writePng(home.dir("fotos") / "p.png", test::gradientImage(400, 300));
    std::shared_ptr<Recorded> sink = std::make_shared<Recorded>();
    std::shared_ptr<bridge::AppBridge> b = bridge::AppBridge::create(sink);
};

// Long jobs that hold their worker until the test opens the gate.
void startLongJobs(test::Gate& gate, int count) {
    for (int i = 0; i < count; ++i)
        platform::GlobalQueue::shared().submit(
            platform::QoS::userInteractive,
            platform::Job{.name = "largo", .run = [&gate] { gate.pass(); }, .lane = platform::Lane::background});
    gate.waitForArrivals(int(platform::GlobalQueue::shared().backgroundLimit()));
}

TEST_F(BackgroundLane, PreviewsAndListingsAreServedWhileLongJobsHoldTheLane) {
    auto& pool = platform::GlobalQueue::shared();
    test::Gate gate;
    startLongJobs(gate, int(pool.threadCount()));  // one more than the lane holds: it waits

    b->receive(boost::json::object{{"action", "ensureThumbnails"}, {"callbackId", "check"}});
    askPreviewAndListing();

    // Both answers came while every long job was still blocked, and the
    // thumbnail check, itself a long job, is still waiting for the lane.
    EXPECT_EQ(gate.arrived(), int(pool.backgroundLimit()));
    platform::mainqueue::runPending();
    EXPECT_FALSE(sink->has("check"));

    gate.open();
    platform::mainqueue::runUntil([&] { return sink->has("check"); });
    pool.waitIdle();  // the gate outlives every job that waited at it
    b->runQuit();
}

// Reads of a volume that has stopped answering, more of them than the pool
// has workers, each held at the gate: only the volume's share start, and a
// preview of a local photo and a listing are served meanwhile.
TEST_F(BackgroundLane, PreviewsAndListingsAreServedWhileASilentVolumeHoldsItsShare) {
    auto& pool = platform::GlobalQueue::shared();
    test::Gate gate;
    for (std::size_t i = 0; i < pool.threadCount() + 2; ++i)
        pool.submit(platform::QoS::userInteractive,
                    platform::Job{.name = "lectura", .run = [&gate] { gate.pass(); }, .volume = "/mnt/silent"});
    gate.waitForArrivals(int(pool.volumeLimit()));

    askPreviewAndListing();
    EXPECT_EQ(gate.arrived(), int(pool.volumeLimit()));  // the volume's other reads still wait their turn

    gate.open();
    pool.waitIdle();  // the gate outlives every job that waited at it
    EXPECT_EQ(gate.arrived(), int(pool.threadCount() + 2));
    b->runQuit();
}

}  // namespace
