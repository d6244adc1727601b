// The Sony body's live view through the converted live view, as a reviewer
// runs it: orv-dispatch on the simulated camera whose live frames are a
// colour-negative wedge on a bright light table. Once connected the frames
// reach the page as positives, raw with the conversion off, and the
// eyedropper measures the base; a shot of the same scene reaches the catalog
// and the frames after it are still positives; quitting while frames stream
// ends the run cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/base64.h"
#include "platform/files.h"
#include "tests/support/TempHome.h"
#include "tests/support/live_frames.h"
#include "tests/tools/LiveWedgeChecks.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using namespace std::chrono_literals;
using test::Dispatch;

TEST(SonyLiveDispatch, BodyFramesAreConvertedMeasuredAndOutliveAShot) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    fs::create_directories(sim / "live");
    const std::string jpeg = test::jpegOf(test::wedgeOnTable(1024, 680));
    test::writeBytes(sim / "live" / "frame0.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    test::writeBytes(sim / "shot.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    platform::writeFileAtomic(sim / "cameras.json", R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live",
       "shots":[{"name":"DSC00001.JPG","file":"shot.jpg"}]}]})");
    const std::string raw = platform::base64Encode(jpeg);

    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
    Dispatch d;
    ::unsetenv("ORV_CAMERA_SIM");

    d.send(test::dispatchMessage("c", "tetherSonyConnect", {{"filmStock", "densidad-portra"}}));
    const auto connected = test::replyTo(d, "c");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->at("ok"), bj::value(true));
    test::checkWedgeLiveView(d, raw);

    d.send(test::dispatchMessage("shot", "tetherSonyShoot"));
    ASSERT_EQ(test::replyTo(d, "shot"), (bj::object{{"ok", true}, {"rc", 0}}));
    const auto added = d.nextCall("_tetherNewPhoto", 60s);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->at(0).at("filename").as_string(), "DSC00001.JPG");
    // The capture's analysis stands in for the live one: still positives.
    std::string f = test::nextLiveFrame(d);
    ASSERT_FALSE(f.empty());
    f = test::nextLiveFrame(d);
    EXPECT_NE(f, raw);
    const auto positive = imaging::decodeImageBytes(*platform::base64Decode(f));
    ASSERT_TRUE(positive);
    EXPECT_EQ(positive->width(), 1024);

    // Quit while the body still streams.
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}
