// Every queue and thread of ours is known to the quit: while a task of any
// of them is held (as a read of a share that stopped answering holds it),
// the quit names it and answers that work is left, so the caller ends the
// process without joining it; once the task returns, nothing is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/AppBridge.h"
#include "library/OriginalsProbe.h"
#include "platform/queues.h"
#include "tests/support/Gate.h"
#include "tests/support/TempHome.h"

namespace {

using namespace orv;

struct Silent : bridge::PageSink {
    void deliverReply(const std::string&, const std::string&) override {}
    void callPage(const std::string&, const std::string&) override {}
};

bool named(const std::string& name) {
    const auto busy = platform::ourwork::busy();
    return std::find(busy.begin(), busy.end(), name) != busy.end();
}

struct HeldWork {
    const char* name;  // as the quit names it
    // Starts one task held at `gate`; answers what keeps it alive.
    std::function<std::shared_ptr<void>(test::Gate& gate)> hold;
};

TEST(QuitKnownWork, AQuitNamesEveryQueueAndThreadOfOursStillInATaskAndLeavesItUnjoined) {
    const std::vector<HeldWork> cases = {
        {"cola de prueba",
         [](test::Gate& gate) {
             auto queue = std::make_shared<platform::SerialQueue>("cola de prueba");
             queue->async([&gate] { gate.pass(); });
             return std::shared_ptr<void>(queue);
         }},
        // A task waiting behind the held one is work too.
        {"cola con espera",
         [](test::Gate& gate) {
             auto queue = std::make_shared<platform::SerialQueue>("cola con espera");
             queue->async([&gate] { gate.pass(); });
             queue->async([] {});
             return std::shared_ptr<void>(queue);
         }},
        {"hilo propio",
         [](test::Gate& gate) {
             static const auto* tally = new platform::WorkTally("hilo propio");
             auto thread = std::make_shared<std::thread>([&gate] {
                 const platform::WorkTally::Piece working(*tally);
                 gate.pass();
             });
             return std::shared_ptr<void>(thread.get(), [thread](void*) { thread->join(); });
         }},
        {"cola global",
         [](test::Gate& gate) {
             platform::GlobalQueue::shared().async([&gate] { gate.pass(); });
             return std::shared_ptr<void>(nullptr, [](void*) { platform::GlobalQueue::shared().waitIdle(); });
         }},
        // The originals probe's question, given up by its caller after the
        // bound while the volume still holds it on the probe's own thread.
        {"preguntas a los volúmenes",
         [](test::Gate& gate) {
             auto probe = std::make_shared<library::OriginalsProbe>(library::OriginalsProbeOptions{
                 .exists = [&gate](const std::string&) { return gate.pass(), true; },
                 .volumeOf = [](const std::string&) { return std::string("/nas"); },
                 .mayStall = [](const std::string&) { return true; },
                 .volumeDeadline = std::chrono::milliseconds(50)});
             const std::vector<std::string_view> one{"/nas/roll/a.tif"};
             EXPECT_EQ(probe->check(one).states[0].answer, library::OriginalState::Answer::unanswered);
             // The question ends once let go; then nothing of it is left.
             return std::shared_ptr<void>(probe.get(), [probe](void*) {
                 while (named("preguntas a los volúmenes")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
             });
         }},
    };
    for (const HeldWork& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        auto bridge = bridge::AppBridge::create(std::make_shared<Silent>());
        bridge->runStartup();
        test::Gate gate;
        {
            auto held = c.hold(gate);
            gate.waitForArrivals(1);
            EXPECT_TRUE(named(c.name));
            EXPECT_FALSE(bridge->runQuit()) << "work left: the caller must not join it";
            EXPECT_TRUE(named(c.name)) << "still held";
            gate.open();
        }  // joined here, once let go
        EXPECT_FALSE(named(c.name));
    }
    // With nothing held, the quit ends in order: its caller may join all.
    test::TempHome home;
    auto bridge = bridge::AppBridge::create(std::make_shared<Silent>());
    bridge->runStartup();
    EXPECT_TRUE(bridge->runQuit()) << ::testing::PrintToString(platform::ourwork::busy());
}

}  // namespace
