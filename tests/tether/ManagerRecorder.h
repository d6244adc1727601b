#pragma once
// What a TetherCameraManager reports (statuses, copies, camera lists), and
// its delayed JPEG steps, kept for a test to run by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tether/TetherCameraManager.h"

namespace orv::test {

// What the manager reports, and the delayed JPEG steps, run by hand.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> statuses, captures;
    std::vector<std::vector<std::string>> lists;
    std::vector<std::function<void()>> delayed;

    tether::CameraManagerHooks hooks() {
        tether::CameraManagerHooks h;
        h.onStatus = [this](const std::string& s) { add([&] { statuses.push_back(s); }); };
        h.onCapture = [this](const std::string& p) { add([&] { captures.push_back(std::filesystem::path(p).filename()); }); };
        h.onDevicesChanged = [this](const std::vector<std::string>& n) { add([&] { lists.push_back(n); }); };
        h.after = [this](std::chrono::milliseconds d, std::function<void()> t) {
            EXPECT_EQ(d, std::chrono::milliseconds(3000));
            add([&] { delayed.push_back(std::move(t)); });
        };
        return h;
    }
    void add(const std::function<void()>& f) {
        std::lock_guard lk(mu);
        f();
        cv.notify_all();
    }
    // Waits (generously) for a state the camera's thread will reach.
    bool until(const std::function<bool()>& ok) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(20), ok);
    }
    bool saw(const std::string& status) {
        return until([&] { return std::find(statuses.begin(), statuses.end(), status) != statuses.end(); });
    }
    void runDelayed() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lk(mu);
            now.swap(delayed);
        }
        for (auto& t : now) t();
    }
};

}  // namespace orv::test
