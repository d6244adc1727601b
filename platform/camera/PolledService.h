#pragma once
// What both camera backends share: hot-plug by polling the camera list on a
// watcher thread, and the process-wide set of open ports, so the two camera
// sessions never open one camera at once.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/camera/CameraService.h"

namespace orv::platform::camera {

// Claims `port` for one open camera; false when it is already open.
bool claimPort(const std::string& port);
void releasePort(const std::string& port);

class PolledService : public CameraService {
public:
    explicit PolledService(std::chrono::milliseconds interval) : interval_(interval) {}
    ~PolledService() override;
    void watch(std::function<void(const std::vector<CameraInfo>&)> changed) override;
    void stopWatching() override;

protected:
    // Lists again now (a hot-plug notice) instead of at the next interval.
    void nudge();

private:
    std::chrono::milliseconds interval_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool nudged_ = false;
    std::thread thread_;
};

}  // namespace orv::platform::camera
