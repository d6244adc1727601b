// Tethering touched from every side at once, as in a session: camera
// callbacks push statuses and hand over captures from their own threads, the
// watched folder scans on its thread, and the page (main thread) changes the
// session settings and starts and stops the watch meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/ImageProcessor.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tether/Tethering.h"

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace orv;

TEST(TetherThreads, CapturesPushesSettingsAndWatchTogether) {
    test::TempHome home;
    const fs::path cam = home.dir("camara"), folder = home.dir("carpeta");
    engine::ImageProcessor engine;
    std::mutex mu;
    std::set<std::string> delivered;
    std::atomic<int> pageCalls{0};
    tether::TetheringHooks hooks;
    hooks.engine = &engine;
    hooks.callPage = [&](const std::string&, const bj::array&) { ++pageCalls; };
    hooks.diagLog = [](const std::string&) {};
    hooks.systemLog = [](const std::string&) {};
    hooks.deliver = [&](const bj::object& r) {
        std::lock_guard lk(mu);
        delivered.insert(std::string(r.at("filename").as_string()));
        return true;
    };
    hooks.ingestTiming = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    hooks.watchTiming = {std::chrono::milliseconds(5), std::chrono::milliseconds(1)};
    tether::Tethering t(hooks);

    const auto one = test::writePng(home.dir("src") / "n.png", test::syntheticNegative(120, 80));
    constexpr int kPerThread = 4;
    std::vector<std::thread> cameras;
    for (int k = 0; k < 3; ++k)
        cameras.emplace_back([&, k] {
            for (int i = 0; i < kPerThread; ++i) {
                const fs::path p = cam / ("c" + std::to_string(k) + "_" + std::to_string(i) + ".png");
                fs::copy_file(one, p);
                t.captureArrived(p.string());
                t.pushTetherCamStatus(i % 2 ? "Lista" : "Disparando");
            }
        });
    // The page meanwhile: settings, and the watch restarted over a folder
    // that a capture program fills.
    for (int i = 0; i < 20; ++i) {
        t.settings().update([i](tether::TetherSettings& s) {
            s.roll = "Rollo " + std::to_string(i);
            s.rotate = i & 3;
        });
        if (i % 5 == 0) t.startTether(folder.string(), i % 2 ? "bw" : "generic");
        fs::copy_file(one, folder / ("f" + std::to_string(i) + ".png"));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    for (auto& c : cameras) c.join();
    t.stopTether();
    t.ingest().waitIdle();
    platform::mainqueue::runUntil([&] {
        std::lock_guard lk(mu);
        int cams = 0;
        for (const auto& n : delivered) cams += n.starts_with("c");
        return cams == 3 * kPerThread;
    });
    EXPECT_GT(pageCalls.load(), 0);
}
