/*
 * Tracks claimed camera ports process-wide and runs the hot-plug watcher: a thread that lists
 * cameras, reports each listing that differs from the last one (the first always), then waits out
 * the interval unless nudge() or stopWatching() wakes it through mu_ and cv_.
 */
#include "platform/camera/PolledService.h"

#include <set>

namespace orv::platform::camera {

namespace {
std::mutex gPortsMu;
std::set<std::string> gPorts;
}  // namespace

bool claimPort(const std::string& port) {
    std::lock_guard lk(gPortsMu);
    return gPorts.insert(port).second;
}

void releasePort(const std::string& port) {
    std::lock_guard lk(gPortsMu);
    gPorts.erase(port);
}

PolledService::~PolledService() { stopWatching(); }

void PolledService::watch(std::function<void(const std::vector<CameraInfo>&)> changed) {
    stopWatching();
    std::lock_guard lk(mu_);
    stop_ = false;
    thread_ = std::thread([this, changed = std::move(changed)] {
        std::optional<std::vector<CameraInfo>> last;
        std::unique_lock lk(mu_);
        while (!stop_) {
            // The lock is dropped around list() and changed(), so nudge() and stopWatching() never
            // wait on a listing or the callback.
            lk.unlock();
            auto now = list();
            if (!last || now != *last) {
                changed(now);
                last = std::move(now);
            }
            lk.lock();
            cv_.wait_for(lk, interval_, [this] { return stop_ || nudged_; });
            nudged_ = false;
        }
    });
}

void PolledService::nudge() {
    {
        std::lock_guard lk(mu_);
        nudged_ = true;
    }
    cv_.notify_all();
}

void PolledService::stopWatching() {
    std::thread t;
    {
        std::lock_guard lk(mu_);
        stop_ = true;
        t = std::move(thread_);
    }
    cv_.notify_all();
    // Called from inside changed(), the watcher cannot join itself, so it is detached instead.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

}  // namespace orv::platform::camera
