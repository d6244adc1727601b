#pragma once
// The one thread of an open camera: posted tasks and timed tasks in order,
// and between them an optional `idle` step (libgphoto2 waits for camera
// events there, in short slices, so tasks never wait long).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace orv::platform::camera {

class DeviceThread {
public:
    using Clock = std::chrono::steady_clock;
    explicit DeviceThread(std::function<void()> idle = {});
    ~DeviceThread();  // stop()
    void post(std::function<void()> task) { postAt(Clock::now(), std::move(task)); }
    void postAt(Clock::time_point when, std::function<void()> task);
    // Drops what is pending and joins; from the thread itself it only asks.
    void stop();
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    std::function<void()> idle_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::multimap<Clock::time_point, std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace orv::platform::camera
