#include "platform/camera/DeviceThread.h"

#include "platform/queues.h"

namespace orv::platform::camera {

namespace {
// A camera's work (a copy into the save folder that may lie on a share) is
// known to the quit; the idle step, which only listens, is not work.
const WorkTally& cameraWork() {
    static const auto* tally = new WorkTally("cámara");
    return *tally;
}
}  // namespace

DeviceThread::DeviceThread(std::function<void()> idle) : idle_(std::move(idle)), thread_([this] { run(); }) {}

DeviceThread::~DeviceThread() {
    stop();
    // The last owner let go on this very thread: it ends after this task.
    if (thread_.joinable()) thread_.detach();
}

void DeviceThread::postAt(Clock::time_point when, std::function<void()> task) {
    {
        std::lock_guard lk(mu_);
        if (stop_) return;
        tasks_.emplace(when, std::move(task));
    }
    cv_.notify_all();
}

void DeviceThread::stop() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
        tasks_.clear();
    }
    cv_.notify_all();
    if (thread_.joinable() && !onThread()) thread_.join();
}

void DeviceThread::run() {
    std::unique_lock lk(mu_);
    while (!stop_) {
        auto due = tasks_.begin();
        if (due != tasks_.end() && due->first <= Clock::now()) {
            auto task = std::move(due->second);
            tasks_.erase(due);
            lk.unlock();
            const WorkTally::Piece working(cameraWork());
            runGuarded("cámara", task, logJobFailure);
            task = nullptr;
            lk.lock();
            continue;
        }
        if (idle_) {
            lk.unlock();
            runGuarded("cámara", idle_, logJobFailure);
            lk.lock();
        } else if (tasks_.empty()) {
            cv_.wait(lk);
        } else {
            // A copy: stop() may clear the tasks while this waits, and the
            // wait reads its deadline again when it wakes.
            const Clock::time_point next = tasks_.begin()->first;
            cv_.wait_until(lk, next);
        }
    }
}

}  // namespace orv::platform::camera
