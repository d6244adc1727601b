// The live view touched from every side at once, as in a session: the
// camera's queue hands frames over, the ingest worker adopts captures and
// measures trims, and the page (main thread) switches the conversion, changes
// the session settings, resets, points the eyedropper and reloads meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/codec/Decode.h"
#include "platform/base64.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/live_frames.h"
#include "tether/LiveView.h"

namespace bj = boost::json;
using namespace orv;

TEST(LiveViewThreads, FramesCapturesAndThePageTogether) {
    test::TempHome home;
    const auto capture = test::writeJpeg(home.dir("c") / "DSC1.JPG", test::wedgeOnTable(480, 320));
    const auto thumb = test::writeJpeg(home.dir("c") / "thumb.jpg", test::gradientImage(240, 160));
    tether::SessionSettings settings;
    std::vector<std::string> shown;
    int results = 0;
    tether::LiveViewHooks h;
    h.settings = [&] { return settings.snapshot(); };
    h.callPageThen = [&](const std::string& f, const bj::array& args, std::function<void(bool)> done) {
        if (f == "_tetherLiveFrame") shown.emplace_back(args.at(0).as_string());
        else ++results;
        if (done) done(true);
    };
    h.systemLog = [](const std::string&) {};
    h.inFlightLimit = std::chrono::milliseconds(20);
    auto live = tether::LiveView::create(std::move(h));

    const std::vector<std::string> frames{test::b64JpegOf(test::wedgeOnTable(200, 150)),
                                          test::b64JpegOf(test::wedgeOnTable(240, 160, 0.1, 0.2)),
                                          test::b64JpegOf(test::solidImage(120, 90, 0.95f, 0.95f, 0.95f)),
                                          "not base64"};
    std::atomic<bool> camDone{false};
    std::thread camera([&] {
        for (int i = 0; i < 150; ++i) {
            live->handleLiveFrame(frames[i % frames.size()]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        camDone = true;
    });
    std::thread ingest([&] {
        for (int i = 0; i < 4; ++i) {
            live->adoptAnalysisFromCapture(capture.string());
            live->calibrateLiveTrim(capture.string(), thumb.string());
        }
    });
    for (int i = 0; !camDone; ++i) {
        switch (i % 5) {
            case 0: settings.update([i](tether::TetherSettings& s) { s.liveConvertOn = (i / 5) % 3 != 0; }); break;
            case 1: settings.update([i](tether::TetherSettings& s) { s.editParams["exposure"] = (i % 7) * 0.1; }); break;
            case 2: live->lvResetPreview(); break;
            case 3: live->anchorBase(0.5, 0.3); break;
            case 4: live->pageLoaded(); break;
        }
        platform::mainqueue::runPending();
        (void)live->analysis();
        (void)live->trim();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    camera.join();
    ingest.join();
    live->waitIdle();
    platform::mainqueue::runPending();
    ASSERT_FALSE(shown.empty());
    // Every frame the page got is a whole JPEG, converted or as sent.
    for (const auto& f : shown) {
        const auto bytes = platform::base64Decode(f);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(imaging::imageBytesSize(*bytes));
    }
    live.reset();  // the drain is joined before the state goes
}
