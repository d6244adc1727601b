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

namespace {

// A folder of live frames holding one JPEG of the wedge; its bytes in `jpeg`.
fs::path wedgeFramesFolder(const test::TempHome& home, int width, int height, std::string& jpeg) {
    const fs::path live = home.dir("sim") / "live";
    fs::create_directories(live);
    jpeg = test::jpegOf(test::wedgeOnTable(width, height));
    test::writeBytes(live / "frame0.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    return live;
}

}  // namespace

TEST(LiveDispatch, WedgeFramesAsPositivesRawAndTheEyedropper) {
    test::TempHome home;
    std::string jpeg;
    const fs::path live = wedgeFramesFolder(home, 1024, 680, jpeg);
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
    std::string jpeg;
    const fs::path live = wedgeFramesFolder(home, 320, 240, jpeg);

    Dispatch d({"--live-frames", live.string(), "--live-fps", "30"});
    ASSERT_FALSE(test::nextLiveFrame(d).empty());
    ASSERT_TRUE(d.waitHeldInWrite(60s));
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}
