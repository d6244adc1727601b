/*
 * Reads every regular file of a folder, in path order, as base64 frames and, on a thread of its
 * own, hands them to the live view in an endless loop at a fixed rate until the feed is destroyed,
 * which stops and joins that thread.
 */
#include "tether/LiveFeed.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/base64.h"
#include "platform/files.h"
#include "tether/LiveView.h"

namespace orv::tether {

LiveFeed::LiveFeed(std::shared_ptr<LiveView> live, const std::string& folder, double fps) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file(ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        if (auto bytes = platform::readFile(f)) frames_.push_back(platform::base64Encode(*bytes));
    // With no frames or no view no thread starts, so the destructor has nothing to join.
    if (frames_.empty() || !live) return;
    // A rate of 0 becomes 0.5, one frame every 2 s.
    fps = std::clamp(fps, 0.5, 120.0);
    thread_ = std::thread([this, live = std::move(live), fps] {
        const auto period =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps));
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0; !stop_; ++i) {
            live->handleLiveFrame(frames_[i % frames_.size()]);
            // Deadlines advance from the start time, so time spent handling a frame does not slow
            // the rate.
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

LiveFeed::~LiveFeed() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace orv::tether
