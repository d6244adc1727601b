// A job that raises on a worker is answered, and the program goes on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/Jobs.h"
#include "tests/bridge/RecordingSink.h"

namespace {

using namespace orv;

// Registers three handlers that each run their work through runJob: one throws a
// std::runtime_error, one throws an int (not a std::exception), and one answers by itself. Each
// case then checks that its callbackId got exactly one reply, so a job that raises is neither left
// unanswered nor answered twice.
TEST(JobBarrier, ARaisingJobAnswersItsErrorAndTheNextMessageIsServed) {
    test::BridgeFixture f;
    auto b = bridge::AppBridge::create(f.sink, {.host = f.host, .diag = &f.diag, .installGroups = false});
    b->handle("getCatalog", [](bridge::Request& r) {
        // With no errorReply given, the thrown message is not passed on: the page receives only
        // {"error":"interno"}.
        bridge::runJob(r.responder(), {.name = r.action()}, [] { throw std::runtime_error("fallo de prueba"); });
    });
    b->handle("getThumbnailBase64", [](bridge::Request& r) {
        // A throw of any type is still answered, here with the errorReply supplied instead of the
        // default error.
        bridge::runJob(r.responder(), {.name = r.action(), .errorReply = {{"data", ""}}}, [] { throw 7; });
    });
    b->handle("saveCatalog", [](bridge::Request& r) {
        // The job replies through its own copy of the responder, and the single-reply check shows
        // runJob adds no second answer.
        bridge::runJob(r.responder(), {.name = r.action()}, [answer = r.responder()] { answer.reply({{"saved", true}}); });
    });
    struct Case {
        const char* action;
        const char* reply;
    };
    for (const Case& c : {Case{"getCatalog", R"({"error":"interno"})"}, Case{"getThumbnailBase64", R"({"data":""})"},
                          Case{"saveCatalog", R"({"saved":true})"}}) {
        SCOPED_TRACE(c.action);
        const std::string id = std::string("id-") + c.action;
        b->receive(boost::json::object{{"action", c.action}, {"callbackId", id}});
        // Replies arrive on the main queue, so it is drained until none are pending before the
        // sink is read.
        platform::mainqueue::runUntil([&] { return b->pendingAnswers() == 0; });
        auto replies = f.sink->repliesFor(id);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].json, c.reply);
    }
    // Waits for the workers before the bridge goes out of scope.
    platform::GlobalQueue::shared().waitIdle();
}

}  // namespace
