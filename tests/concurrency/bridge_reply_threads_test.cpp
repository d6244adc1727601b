/*
 * Checks that replies and page calls made off the main thread reach the sink only through the main
 * queue, and that work outliving its bridge answers nothing. The first test answers 64 requests
 * from the shared pool and adds four raw threads that reply in both forms and call the page, then
 * pumps the main queue until everything has arrived. The second parks a pool job on a condition
 * variable and posts a weakly held main-queue task, drops the bridge, and only then lets both run.
 */
#include <atomic>
#include <gtest/gtest.h>

#include "bridge/AppBridge.h"
#include "platform/diag.h"
#include "platform/queues.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/support/TempHome.h"

namespace bj = boost::json;
using namespace orv;
namespace mainqueue = orv::platform::mainqueue;

TEST(BridgeThreads, RepliesFromWorkersArriveOnTheMainContext) {
    test::TempHome home;
    platform::Diag diag(true, home.dir("l") / "d.log");
    auto sink = std::make_shared<test::RecordingSink>();
    auto b = bridge::AppBridge::create(sink, {.diag = &diag});
    // An action that answers from the worker pool, as heavy actions do.
    b->handle("autoWB", [](bridge::Request& r) {
        platform::GlobalQueue::shared().async(platform::QoS::userInitiated, [out = r.responder()] {
            out.reply({{"ok", true}, {"id", out.callbackId()}});
        });
    });
    constexpr int kMessages = 64;
    for (int i = 0; i < kMessages; ++i)
        b->receive(bj::object{{"callbackId", "w" + std::to_string(i)}, {"action", "autoWB"}});
    // Also straight from raw threads, both reply forms, and page events.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([b, t] {
            b->respond("t" + std::to_string(t), R"({"ok":true})");
            b->respondJSON("j" + std::to_string(t), bj::object{{"n", t}});
            b->callPage("_orvProgress", bj::array{t});
        });
    for (auto& t : threads) t.join();
    // The expected count is 64 pool replies plus 8 from the raw threads (respond and respondJSON
    // from each of four); pendingAnswers at zero means the bridge is waiting on no callback.
    mainqueue::runUntil([&] { return b->pendingAnswers() == 0 && sink->replies.size() == kMessages + 8; });
    // One more pass runs whatever is still queued, such as the page calls, which the condition
    // above does not wait for.
    mainqueue::runPending();
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(sink->repliesFor("w" + std::to_string(i)).size(), 1u);
    // The recorded lists are read under the sink's own mutex.
    std::lock_guard lk(sink->mu);
    for (const auto& r : sink->replies) EXPECT_TRUE(r.onMain) << r.callbackId;
    for (const auto& c : sink->calls) EXPECT_TRUE(c.onMain);
    EXPECT_EQ(sink->calls.size(), 4u);
}

TEST(BridgeThreads, WorkThatFindsTheBridgeGoneAnswersNothing) {
    test::TempHome home;
    platform::Diag diag(false, {});
    auto sink = std::make_shared<test::RecordingSink>();
    auto b = bridge::AppBridge::create(sink, {.diag = &diag});
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> ran{0};
    b->handle("autoFrame", [&](bridge::Request& r) {
        // The reply is held back until release is set, so it can only be attempted after the
        // bridge has been reset.
        platform::GlobalQueue::shared().async([&, out = r.responder()] {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return release; });
            out.reply({{"detected", true}});
            ++ran;
        });
    });
    b->receive(bj::object{{"callbackId", "gone"}, {"action", "autoFrame"}});
    // A main-queue task holding the bridge weakly, as panel actions do.
    mainqueue::post(platform::whileAlive(b->weak(), [](bridge::AppBridge& br) { br.respond("late", "{}"); }));
    // The test drops its reference while the pool job is parked and the posted task is still
    // waiting on the main queue.
    b.reset();  // the bridge goes away while both are queued
    {
        std::lock_guard lk(m);
        release = true;
    }
    cv.notify_all();
    // Waiting for the pool first means the job's reply attempt has happened before the main queue
    // is drained and the sink is checked.
    platform::GlobalQueue::shared().waitIdle();
    mainqueue::runPending();
    // ran at 1 shows the job itself ran to its end; the empty replies show that neither it nor the
    // posted task reached the sink.
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(sink->replies.empty());
}
