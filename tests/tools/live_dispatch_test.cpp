// orv-dispatch standing in for a camera's live view (--live-frames): a
// colour-negative wedge on a bright light table comes back as positives of
// its own size, byte for byte with the conversion off, and the film-base
// eyedropper answers through _tetherBaseResult.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base64.h"
#include "tests/support/TempHome.h"
#include "tests/support/live_frames.h"
#include "tests/tools/LiveWedgeChecks.h"

namespace fs = std::filesystem;
using namespace orv;
using namespace std::chrono_literals;
using test::Dispatch;

TEST(LiveDispatch, WedgeFramesAsPositivesRawAndTheEyedropper) {
    test::TempHome home;
    const fs::path live = home.dir("sim") / "live";
    fs::create_directories(live);
    const std::string jpeg = test::jpegOf(test::wedgeOnTable(1024, 680));
    test::writeBytes(live / "frame0.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    const std::string raw = platform::base64Encode(jpeg);

    Dispatch d({"--live-frames", live.string(), "--live-fps", "15"});
    test::checkWedgeLiveView(d, raw);
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}

TEST(LiveDispatch, EndsWhileItsFramesPileUpUnread) {
    // A reader that stops reading while frames stream leaves orv-dispatch
    // held in a write to a full pipe; ending its input must still end it
    // once the reader waits for it (and so reads again).
    test::TempHome home;
    const fs::path live = home.dir("sim") / "live";
    fs::create_directories(live);
    const std::string jpeg = test::jpegOf(test::wedgeOnTable(320, 240));
    test::writeBytes(live / "frame0.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));

    Dispatch d({"--live-frames", live.string(), "--live-fps", "30"});
    ASSERT_FALSE(test::nextLiveFrame(d).empty());
    ASSERT_TRUE(d.waitHeldInWrite(60s));
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}
