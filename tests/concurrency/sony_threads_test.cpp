// The Sony session and its C layer touched from every side at once, on a
// simulated body that streams live frames and reports shots: the page
// replaces the closures and the save folder, shoots and reads properties,
// while the live loop fetches, the body's thread copies pictures and the
// session connects and disconnects.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/camera/CameraService.h"
#include "tests/support/TempHome.h"
#include "tests/support/sony_quiet.h"
#include "tether/SonyTether.h"
#include "tether/SonyTetherRules.h"

namespace fs = std::filesystem;
using namespace orv;
using namespace std::chrono_literals;

TEST(SonyThreads, ClosuresFolderControlsAndLiveViewTogether) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    fs::create_directories(sim / "live");
    std::ofstream(sim / "live" / "a.jpg", std::ios::binary) << std::string(5000, 'a');
    std::ofstream(sim / "a.jpg", std::ios::binary) << "picture";
    std::string shots;
    for (int i = 0; i < 40; ++i) shots += std::string(i ? "," : "") + R"({"name":"S)" + std::to_string(i) + R"(.JPG","file":"a.jpg"})";
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live","shots":[)" +
                                               shots + "]}]}";
    tether::sony::useCameraService(platform::camera::makeSimulatedCameraService(sim.string()), true);

    auto session = tether::SonyTether::create(test::quietSonyDeps());
    std::atomic<int> frames{0}, downloads{0}, connected{0};
    const auto install = [&] {
        session->setCallbacks([&](bool on, const std::string&) { connected += on ? 1 : 0; }, [](const std::string&) {},
                              [&](const std::string&) { ++frames; }, [&](const std::string&) { ++downloads; });
    };
    install();
    session->setSaveDir(home.dir("guardar").string());
    session->startAuto();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (connected == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(connected.load(), 0);

    std::atomic<bool> stop{false};
    std::thread page([&] {
        for (int i = 0; i < 40; ++i) {
            install();
            session->setSaveDir(home.dir("guardar" + std::to_string(i % 3)).string());
            session->shoot();
            session->props([](std::optional<std::string>) {});
            session->setProp(256, 400, [](std::int32_t) {});
            session->focusStep(i % 5 - 2, [](std::int32_t) {});
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread reader([&] {
        while (!stop) {
            (void)session->lvActive();
            (void)session->isConnected();
            (void)session->savedDir();
        }
    });
    page.join();
    while (frames < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    session->disconnect();
    session->startAuto();  // and again, while the old connection winds down
    std::this_thread::sleep_for(50ms);
    session->disconnect();
    session->settle();
    stop = true;
    reader.join();
    EXPECT_GT(frames.load(), 0);
    tether::sony::useCameraService(nullptr, false);
}
