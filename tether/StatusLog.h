#pragma once
// Camera status texts arrive from several threads (the camera's queues, the
// SDK's threads, the main thread); each is pushed to the page every time but
// written to the diagnostic log only when it differs from the last one.
#include <mutex>
#include <string>

namespace orv::tether {

class StatusLog {
public:
    // True when `msg` differs from the last text noted (it becomes the last).
    bool changed(const std::string& msg) {
        std::lock_guard lk(mu_);
        if (msg == last_) return false;
        last_ = msg;
        return true;
    }

private:
    std::mutex mu_;
    std::string last_;  // "" at first: an empty first status is not logged
};

}  // namespace orv::tether
