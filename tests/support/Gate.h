#pragma once
// A gate that test jobs wait at until the test opens it, counting how many
// have arrived: a job held there keeps its worker busy for as long as the
// test needs, without any timing.
#include <condition_variable>
#include <mutex>

namespace orv::test {

class Gate {
public:
    // Called by a job: counts it in and waits until the gate opens.
    void pass() {
        std::unique_lock lk(m_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return open_; });
    }
    void waitForArrivals(int n) {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return arrived_ >= n; });
    }
    int arrived() {
        std::lock_guard lk(m_);
        return arrived_;
    }
    void open() {
        std::lock_guard lk(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace orv::test
