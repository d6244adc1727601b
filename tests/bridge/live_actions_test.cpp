// The live view behind the bridge: the two live actions, frames and
// eyedropper answers reaching the page as page calls, and page calls that
// report when the page is done with them.
#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/json.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/tether/live_fixtures.h"
#include "tether/LiveView.h"
#include "tether/Tethering.h"

namespace bj = boost::json;
using namespace orv;

namespace {

// Takes the LiveView and Tethering services from the bridge. feed hands LiveView a base64 frame,
// waits for its work, then drains the main queue, so every page call the frame causes is recorded
// before a test reads it.
struct Fixture : test::BridgeFixture {
    std::shared_ptr<tether::LiveView> live = bridge->service<tether::LiveView>();
    std::shared_ptr<tether::Tethering> tethering = bridge->service<tether::Tethering>();

    void feed(const std::string& b64) {
        live->handleLiveFrame(b64);
        live->waitIdle();
        platform::mainqueue::runPending();
    }
    std::vector<test::RecordingSink::Call> callsOf(const std::string& function) {
        // The sink is written from other threads, so matching calls are copied out under its lock.
        std::lock_guard lk(sink->mu);
        std::vector<test::RecordingSink::Call> out;
        for (const auto& c : sink->calls)
            if (c.function == function) out.push_back(c);
        return out;
    }
};

}  // namespace

TEST(LiveActions, LivePreviewSwitchesTheConversionAndResets) {
    Fixture f;
    ASSERT_TRUE(f.live && f.tethering);
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(240, 180));
    f.feed(frame);
    // With conversion on by default, one frame is enough to leave an analysis.
    ASSERT_TRUE(f.live->analysis());
    struct Case { bj::object message; bool on; };
    // Only an explicit false turns conversion off: a missing "on" or the string "no" both turn it
    // on. The cases alternate, so each message changes the setting.
    const Case cases[] = {
        {{{"action", "tetherLivePreview"}, {"on", false}}, false},
        {{{"action", "tetherLivePreview"}}, true},
        {{{"action", "tetherLivePreview"}, {"on", false}}, false},
        {{{"action", "tetherLivePreview"}, {"on", "no"}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.replyTo(c.message), R"({"ok":true})");
        EXPECT_EQ(f.tethering->settings().snapshot()->liveConvertOn, c.on) << bj::serialize(c.message);
        // Each switch drops the analysis, so the next frame starts from nothing.
        EXPECT_FALSE(f.live->analysis());
        f.feed(frame);
        // Off: the camera's frame byte for byte; on: a positive.
        const auto calls = f.callsOf("_tetherLiveFrame");
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(calls.back().onMain);
        const auto args = json::parse(calls.back().argsJson);
        ASSERT_TRUE(args && args->is_array());
        // Off: the page gets exactly the string that was fed. On: it gets a different, converted
        // frame.
        EXPECT_EQ(args->as_array().at(0).as_string() == frame, !c.on);
        // An analysis is built again only while conversion is on.
        EXPECT_EQ(f.live->analysis().has_value(), c.on);
    }
}

TEST(LiveActions, NewSessionSettingsStartTheLiveViewAfreshTheRollDoesNot) {
    // The live picture is made with the session's conversion and edits:
    // after new ones its analysis and smoothing start over (the next frame
    // is analysed again and not blended with one made the old way). The
    // roll name changes nothing the picture depends on.
    Fixture f;
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(240, 180));
    struct Case { bj::object message; bool resets; };
    const Case cases[] = {
        {{{"action", "tetherSonySessionParams"}, {"conv", bj::object{{"exposure", 1}}}}, true},
        {{{"action", "tetherSonySessionParams"}, {"edits", R"({"contrast":10})"}}, true},
        {{{"action", "tetherSetRoll"}, {"roll", "Rollo 7"}}, false},
    };
    for (const auto& c : cases) {
        // Two frames, so the second is blended with the first, which shows smoothing is active
        // before the message is sent.
        f.feed(frame);
        f.feed(frame);
        ASSERT_TRUE(f.live->analysis());
        ASSERT_EQ(f.live->lastSent(), tether::LiveView::Sent::blended);
        EXPECT_EQ(f.replyTo(c.message), R"({"ok":true})");
        EXPECT_EQ(f.live->analysis().has_value(), !c.resets) << bj::serialize(c.message);
        // The frame count goes back to zero only on a reset.
        EXPECT_EQ(f.live->frames() == 0, c.resets);
        f.feed(frame);
        // After a reset there is no earlier frame made the new way to blend with, so the next one
        // is sent converted. The roll message keeps blending.
        EXPECT_EQ(f.live->lastSent(), c.resets ? tether::LiveView::Sent::converted : tether::LiveView::Sent::blended)
            << bj::serialize(c.message);
    }
}

TEST(LiveActions, AnchorIsAnsweredWithTheNextFrame) {
    Fixture f;
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(1024, 680));
    // The anchor is accepted and held; no result exists until a frame arrives.
    EXPECT_EQ(f.replyTo({{"action", "tetherAnchorBase"}, {"x", 0.5}, {"y", 0.2}}), R"({"ok":true})");
    EXPECT_TRUE(f.callsOf("_tetherBaseResult").empty());
    f.feed(frame);
    auto results = f.callsOf("_tetherBaseResult");
    ASSERT_EQ(results.size(), 1u);
    const auto answer = json::parse(results[0].argsJson)->as_array().at(0).as_object();
    EXPECT_TRUE(answer.at("ok").as_bool());
    EXPECT_GE(answer.at("n").as_int64(), 7);
    EXPECT_FALSE(answer.at("irregular").as_bool());

    // An out-of-range x, missing coordinates and a string x each still reply ok but leave no
    // anchor pending, so the following frame adds no result.
    for (const bj::object& m : {bj::object{{"action", "tetherAnchorBase"}, {"x", 1.2}, {"y", 0.5}},
                                bj::object{{"action", "tetherAnchorBase"}},
                                bj::object{{"action", "tetherAnchorBase"}, {"x", "0.5"}, {"y", 0.5}}}) {
        EXPECT_EQ(f.replyTo(m), R"({"ok":true})");
        EXPECT_FALSE(f.live->pendingAnchor());
    }
    f.feed(frame);
    EXPECT_EQ(f.callsOf("_tetherBaseResult").size(), 1u);
    // A point near the corner is answered with a failure whose reason is "mesa".
    EXPECT_EQ(f.replyTo({{"action", "tetherAnchorBase"}, {"x", 0.02}, {"y", 0.02}}), R"({"ok":true})");
    f.feed(frame);
    results = f.callsOf("_tetherBaseResult");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].argsJson, R"([{"ok":false,"reason":"mesa"}])");
}

// callPageThen reports to its callback whether the page took the call. Only the well-formed call
// with a sink present reports true. A bad function name, a NaN argument that JSON cannot hold, and
// a missing sink all report false and record nothing.
TEST(LiveActions, PageCallsReportWhenThePageIsDone) {
    Fixture f;
    std::vector<std::pair<std::string, bool>> done;
    auto note = [&](std::string what) {
        return [&done, what](bool delivered) { done.emplace_back(what, delivered); };
    };
    f.bridge->callPageThen("_tetherLiveFrame", bj::array{"QUJD"}, note("recorded"));
    f.bridge->callPageThen("not a name", bj::array{"QUJD"}, note("bad name"));
    f.bridge->callPageThen("_tetherLiveFrame", bj::array{std::nan("")}, note("no JSON"));
    // The callbacks run on the main queue, so it is drained before the results are read.
    platform::mainqueue::runPending();
    f.bridge->setPageSink(nullptr);
    f.bridge->callPageThen("_tetherLiveFrame", bj::array{"QUJD"}, note("no page"));
    platform::mainqueue::runPending();
    const std::vector<std::pair<std::string, bool>> expected{
        {"recorded", true}, {"bad name", false}, {"no JSON", false}, {"no page", false}};
    EXPECT_EQ(done, expected);
    // Only the first call reached the sink, with its arguments written as a JSON array.
    ASSERT_EQ(f.sink->calls.size(), 1u);
    EXPECT_EQ(f.sink->calls[0].argsJson, R"(["QUJD"])");
}

TEST(LiveActions, PageLoadHooksRunOnEveryLoad) {
    Fixture f;
    int loads = 0;
    // The hook is kept and runs on each load, not only the first.
    f.bridge->addPageLoadHook([&](bridge::AppBridge&) { ++loads; });
    f.bridge->pageLoaded();
    f.bridge->pageLoaded();
    EXPECT_EQ(loads, 2);
}
