#pragma once
// Where work runs. The main queue is the GLib default main context (it runs
// with or without a display); a SerialQueue is one thread with a FIFO; the
// global queue is a pool of our own worker threads for jobs that may block on
// files or the network. Pixel loops inside any job use imaging/Parallel.h.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::platform {

using Task = std::function<void()>;

namespace mainqueue {
// True on the process's main thread (the thread that started the program).
bool isMainThread();
// Runs `task` on a later turn of the main context, whatever thread calls.
void post(Task task);
// Runs every task that is ready now without blocking; returns how many
// sources were dispatched (0 when nothing was pending).
std::size_t runPending();
// Iterates the main context, blocking while idle, until `done()` holds.
// Only for the main thread; the caller must know something will arrive.
void runUntil(const std::function<bool()>& done);
}  // namespace mainqueue

// One worker thread taking tasks in submission order. The destructor runs the
// tasks already submitted, then joins.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(Task task);
    // Runs `task` on the queue and waits for it. Calling it from the queue's
    // own thread runs the task at once (no deadlock).
    void sync(const Task& task);
    bool isCurrent() const;

private:
    void loop();
    std::string label_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Quality of service of a global-queue task: higher levels are taken first.
enum class QoS { background = 0, utility = 1, userInitiated = 2, userInteractive = 3 };

// The process-wide pool. Tasks of a higher QoS are started before waiting
// tasks of a lower one; within a level, in submission order.
class GlobalQueue {
public:
    static GlobalQueue& shared();
    explicit GlobalQueue(std::size_t threads);
    ~GlobalQueue();
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    void async(QoS qos, Task task);
    void async(Task task) { async(QoS::userInitiated, std::move(task)); }
    std::size_t threadCount() const { return workers_.size(); }
    // Blocks until no task is queued or running (tests and orderly exit).
    void waitIdle();

private:
    void loop();
    std::mutex mu_;
    std::condition_variable cv_, idleCv_;
    std::deque<Task> levels_[4];
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Wraps `fn` so that it runs only while `owner` still exists, holding it
// strongly just for the call. A task that finds its owner gone does nothing.
template <class T, class Fn>
Task whileAlive(std::weak_ptr<T> owner, Fn fn) {
    return [owner = std::move(owner), fn = std::move(fn)]() mutable {
        if (auto strong = owner.lock()) fn(*strong);
    };
}

}  // namespace orv::platform
