// Quitting while a simulated Sony body streams wedge frames into the live
// view: the session's shutdown and the live view's stop run on the main
// thread while the live loop fetches, the drain converts and a reader polls
// their state; once both returned no frame reaches either any more.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/camera/CameraService.h"
#include "platform/files.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/sony_quiet.h"
#include "tests/support/live_frames.h"
#include "tether/LiveView.h"
#include "tether/SonyTether.h"
#include "tether/SonyTetherRules.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using namespace std::chrono_literals;

TEST(SonyLiveQuitThreads, ShutdownAndStopWhileFramesFlow) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    fs::create_directories(sim / "live");
    test::writeJpeg(sim / "live" / "f.jpg", test::wedgeOnTable(320, 240));
    platform::writeFileAtomic(sim / "cameras.json", R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live"}]})");
    tether::sony::useCameraService(platform::camera::makeSimulatedCameraService(sim.string()), true);

    tether::SessionSettings settings;
    std::atomic<int> shown{0};
    tether::LiveViewHooks h;
    h.settings = [&] { return settings.snapshot(); };
    h.callPageThen = [&](const std::string&, const bj::array&, std::function<void(bool)> done) {
        ++shown;
        if (done) done(true);
    };
    h.systemLog = [](const std::string&) {};
    auto live = tether::LiveView::create(std::move(h));

    auto session = tether::SonyTether::create(test::quietSonyDeps());
    std::atomic<int> handedIn{0};
    session->setCallbacks({}, {}, [&](const std::string& frame) {
        ++handedIn;
        live->handleLiveFrame(frame);
    }, {});
    session->startAuto();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (shown < 3 && std::chrono::steady_clock::now() < deadline) {
        platform::mainqueue::runPending();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(shown.load(), 3) << handedIn.load() << " frames handed in, " << live->frames() << " converted";

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)session->lvActive();
            (void)live->frames();
            (void)live->analysis();
        }
    });
    EXPECT_TRUE(session->shutdown(30s));
    EXPECT_TRUE(live->stop(30s));
    const int handed = handedIn;
    const int converted = live->frames();
    std::this_thread::sleep_for(300ms);  // several live rounds' worth
    platform::mainqueue::runPending();
    stop = true;
    reader.join();
    EXPECT_EQ(handedIn.load(), handed);
    EXPECT_EQ(live->frames(), converted);
    EXPECT_FALSE(session->lvActive());
    tether::sony::useCameraService(nullptr, false);
}
