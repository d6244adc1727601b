#pragma once
// A stand-in for a camera's live view where there is no camera: the JPEG
// files of a folder, in name order and round again, handed to the live view
// as Base64 frames at a steady rate on a thread of their own. orv-dispatch
// (--live-frames) and the window tests (ORV_TEST_LIVE_FRAMES) use it; the
// camera sessions call handleLiveFrame themselves.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orv::tether {

class LiveView;

class LiveFeed {
public:
    // Reads the folder's files now; starts nothing when none can be read.
    LiveFeed(std::shared_ptr<LiveView> live, const std::string& folder, double fps);
    ~LiveFeed();  // stops and joins
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    std::size_t frameCount() const { return frames_.size(); }

private:
    std::vector<std::string> frames_;  // Base64 text of each file
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orv::tether
