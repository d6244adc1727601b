#pragma once
// What a reviewer sees of the converted live view through orv-dispatch,
// whichever source feeds it (a folder of frames or the simulated Sony body):
// a colour-negative wedge on a bright light table comes back as positives of
// its own size, byte for byte with the conversion off, positives again once
// it is on, and the film-base eyedropper answers through _tetherBaseResult
// (clear film: measured; the table: "mesa"; outside the frame: nothing).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "imaging/codec/Decode.h"
#include "platform/base64.h"
#include "tests/support/live_frames.h"
#include "tests/tools/DispatchProcess.h"

namespace orv::test {

// The next live frame's Base64 text, or "" when none came in time.
inline std::string nextLiveFrame(Dispatch& d) {
    auto args = d.nextCall("_tetherLiveFrame", std::chrono::seconds(30));
    return args ? std::string(args->at(0).as_string()) : std::string();
}

// The reply to `id`, reading past page calls.
inline std::optional<boost::json::object> replyTo(Dispatch& d, const std::string& id) {
    while (auto line = d.nextLine(std::chrono::seconds(30)))
        if (line->contains("callbackId") && line->at("callbackId").as_string() == id) return line->at("reply").as_object();
    return std::nullopt;
}

// The frames already flow; `raw` is the Base64 text of the camera's JPEG of
// test::wedgeOnTable(1024, 680).
inline void checkWedgeLiveView(Dispatch& d, const std::string& raw) {
    namespace bj = boost::json;
    using namespace std::chrono_literals;
    // Positives of the camera's size, the darkest bar of the negative the
    // brightest of the positive.
    const std::string first = nextLiveFrame(d);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, raw);
    const auto positive = imaging::decodeImageBytes(*platform::base64Decode(first));
    ASSERT_TRUE(positive);
    EXPECT_EQ(positive->width(), 1024);
    EXPECT_EQ(positive->height(), 680);
    auto green = [&](double fx) { return positive->pixel(int(fx * 1024), int(0.65 * 680))[1]; };
    EXPECT_GT(green(0.15 + 0.7 * 5.5 / 6), green(0.15 + 0.7 * 0.5 / 6) + 0.1);

    d.send(dispatchMessage("off", "tetherLivePreview", {{"on", false}}));
    ASSERT_EQ(replyTo(d, "off"), (bj::object{{"ok", true}}));
    // The switch is exact at the page: every frame printed after its answer
    // is raw, a positive whose conversion began before it included (raw
    // frames skip the conversion and can overtake it).
    for (int i = 0; i < 4; ++i) {
        const std::string f = nextLiveFrame(d);
        EXPECT_TRUE(f == raw) << "frame " << i << " after the switch: " << f.size() << " characters, the camera's has "
                              << raw.size();
    }

    d.send(dispatchMessage("on", "tetherLivePreview", {{"on", true}}));
    ASSERT_EQ(replyTo(d, "on"), (bj::object{{"ok", true}}));
    const std::string f = nextLiveFrame(d);  // and the first after this one is a positive
    ASSERT_FALSE(f.empty());
    EXPECT_TRUE(f != raw) << "the camera's raw frame";

    d.send(dispatchMessage("a1", "tetherAnchorBase", {{"x", 0.5}, {"y", 0.2}}));
    ASSERT_EQ(replyTo(d, "a1"), (bj::object{{"ok", true}}));
    auto result = d.nextCall("_tetherBaseResult", 30s);
    ASSERT_TRUE(result);
    const bj::object& r = result->at(0).as_object();
    ASSERT_TRUE(r.at("ok").as_bool()) << bj::serialize(r);
    EXPECT_GE(r.at("n").as_int64(), 7);
    EXPECT_LT(std::fabs(r.at("dR").as_double()), 0.1);
    EXPECT_LT(std::fabs(r.at("dB").as_double()), 0.1);
    EXPECT_FALSE(r.at("irregular").as_bool());

    d.send(dispatchMessage("a2", "tetherAnchorBase", {{"x", 0.05}, {"y", 0.05}}));
    result = d.nextCall("_tetherBaseResult", 30s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at(0).as_object(), (bj::object{{"ok", false}, {"reason", "mesa"}}));

    // Outside the frame: answered, and no result follows the next frames.
    d.send(dispatchMessage("a3", "tetherAnchorBase", {{"x", 1.2}, {"y", 0.5}}));
    bool answered = false;
    int frames = 0;
    while (auto line = d.nextLine(30s)) {
        if (line->contains("callbackId") && line->at("callbackId").as_string() == "a3") {
            EXPECT_EQ(line->at("reply").as_object(), (bj::object{{"ok", true}}));
            answered = true;
        }
        if (line->contains("call")) {
            EXPECT_NE(line->at("call").as_string(), "_tetherBaseResult");
            if (answered && line->at("call").as_string() == "_tetherLiveFrame" && ++frames == 3) break;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(frames, 3);
}

}  // namespace orv::test
