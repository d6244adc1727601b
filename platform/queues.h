#pragma once
// Where work runs. The main queue is the GLib default main context (it runs
// with or without a display); a SerialQueue is one thread with a FIFO; the
// global queue is a pool of our own worker threads for jobs that may block on
// files or the network. Pixel loops inside any job use imaging/Parallel.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::platform {

using Task = std::function<void()>;
// Told, on the failing thread, that a queued job raised; `what` is the
// exception's text ("excepción desconocida" for a non-standard one).
using FailureLog = std::function<void(const std::string& job, const std::string& what)>;
// Where job failures go by default: the diagnostic log and standard error.
void logJobFailure(const std::string& job, const std::string& what);
// Runs `task` behind the barrier every queue puts around its jobs: an
// exception is caught, logged with `job`, and `onError` (when given) runs,
// so a bug in one job never ends the program. True when the task returned.
bool runGuarded(const std::string& job, const Task& task, const FailureLog& log,
                const std::function<void()>& onError = {});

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

// Asks `done` at once and then every `every`, blocking the calling thread,
// until it gives true or `limit` has passed; gives what it last gave.
bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done,
               std::chrono::milliseconds every = std::chrono::milliseconds(100));

// Delays of queued work. The real clock waits on a timer thread of its own;
// tests hand a VirtualClock to the code under test and move time by hand, so
// sequences of seconds run at once and in a fixed order.
class DelayClock {
public:
    virtual ~DelayClock() = default;
    // Runs `fire` once `delay` has passed, on the clock's own thread (or, for
    // a virtual clock, on the thread that advances it).
    virtual void schedule(std::chrono::milliseconds delay, Task fire) = 0;
    static DelayClock& real();
};

namespace mainqueue {
// Runs `task` on the main context once `delay` has passed on `clock`,
// whatever thread calls; tasks due together run in the order they were set.
void postAfter(std::chrono::milliseconds delay, Task task, DelayClock& clock = DelayClock::real());
}  // namespace mainqueue

class VirtualClock final : public DelayClock {
public:
    void schedule(std::chrono::milliseconds delay, Task fire) override;
    // Fires, in deadline order (ties in scheduling order), every timer due
    // within `span` from now; `settle` runs after each one, where a test lets
    // the queues finish what the timer started so that the timers they set
    // in turn are fired too when they fall inside the span.
    void advance(std::chrono::milliseconds span, const std::function<void()>& settle = {});
    std::chrono::milliseconds now() const;
    std::size_t pending() const;

private:
    mutable std::mutex mu_;
    std::chrono::milliseconds now_{0};
    std::multimap<std::chrono::milliseconds, Task> timers_;
};

// Work of our own that the quit must know of. Every serial queue and the
// shared global queue are known by themselves; a thread of our own that is
// neither (a camera's thread, the watched folder's passes) counts its work
// on a WorkTally. The quit waits for all of it within its bound, and when
// some is still under way (a read of a share that stopped answering) it ends
// the process without joining the thread that holds it.
struct KnownWork;  // what the quit asks of each (queues.cpp)
class WorkTally {
public:
    explicit WorkTally(std::string name);
    // One piece of work, counted from its making to its end.
    class Piece {
    public:
        explicit Piece(const WorkTally& tally);
        ~Piece();
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;

    private:
        std::shared_ptr<KnownWork> counted_;
    };

private:
    std::shared_ptr<KnownWork> counted_;
};

namespace ourwork {
// The names of our queues and threads with work queued or running now.
std::vector<std::string> busy();
// Waits until none has any, or until `deadline`; true when none has.
bool waitIdleUntil(std::chrono::steady_clock::time_point deadline);
}  // namespace ourwork

// One worker thread taking tasks in submission order. The destructor runs the
// tasks already submitted, then joins. A task that raises is logged under the
// queue's label and the queue goes on; `sync` hands the exception back to its
// caller.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    void async(Task task);
    // Submits `task` once `delay` has passed on `clock`. A queue destroyed
    // meanwhile drops it.
    void asyncAfter(std::chrono::milliseconds delay, Task task, DelayClock& clock = DelayClock::real());
    // Runs `task` on the queue and waits for it. Calling it from the queue's
    // own thread runs the task at once (no deadlock).
    void sync(const Task& task);
    bool isCurrent() const;

private:
    // What a pending delay holds instead of the queue: the destructor clears
    // it, so a timer firing late finds no queue rather than a freed one.
    struct Gate {
        std::mutex mu;
        SerialQueue* queue = nullptr;
    };
    // The thread holds its own share: a queue destroyed by one of its own
    // tasks (its owner's last reference dropped there) cannot join itself,
    // so its thread finishes that task on this state and ends.
    // Known to the quit (ourwork) for as long as it exists, which is as
    // long as its thread runs.
    struct State;

    static void loop(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
    std::shared_ptr<Gate> gate_;
    std::thread thread_;
};

// Quality of service of a global-queue task: higher levels are taken first.
enum class QoS { background = 0, utility = 1, userInitiated = 2, userInteractive = 3 };

// Which workers a job may occupy. Long jobs (regenerations, imports, batch
// work over many photos) go to the background lane, which never holds every
// worker: one is always left for the page's short jobs (previews, listings).
// QoS only orders waiting work; it cannot free a worker a long job holds.
enum class Lane { foreground, background };

// One job of the global queue.
struct Job {
    std::string name = "tarea";        // for the log when it raises
    Task run;
    Lane lane = Lane::foreground;
    std::function<void()> onError;     // after a raise was logged (answer the page)
    // The volume that may stop answering (a network share, a removable
    // drive) whose files the job reads, named by its mount point; empty for
    // a job that reads none. A read there can block for as long as the
    // volume is silent, so such jobs are admitted per volume (see
    // GlobalQueue::volumeLimit): a silent volume holds only its share of the
    // workers, and its other jobs wait their turn without holding any.
    std::string volume;
};

// The process-wide pool. Tasks of a higher QoS are started before waiting
// tasks of a lower one; within a level, in submission order, skipping
// background jobs while the background lane is full and a volume's jobs
// while that volume, or the volumes together, hold their share.
class GlobalQueue {
public:
    static GlobalQueue& shared();
    explicit GlobalQueue(std::size_t threads, FailureLog failureLog = logJobFailure);
    ~GlobalQueue();
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    void submit(QoS qos, Job job);
    void async(QoS qos, Task task) { submit(qos, Job{.run = std::move(task)}); }
    void async(Task task) { async(QoS::userInitiated, std::move(task)); }
    std::size_t threadCount() const { return threads_; }
    // Background jobs that may run at once: every worker but one (one on a
    // single-worker pool, which then has no lane to keep free).
    std::size_t backgroundLimit() const { return threads_ > 1 ? threads_ - 1 : 1; }
    // Jobs of one volume that may run at once: a quarter of the workers
    // (at least one), enough for the page's previews of a share that answers.
    std::size_t volumeLimit() const { return std::max<std::size_t>(1, threads_ / 4); }
    // Jobs of all such volumes together: half the workers (at least one), so
    // several silent volumes still leave the other half to the page.
    std::size_t volumesLimit() const { return std::max<std::size_t>(1, threads_ / 2); }
    // Blocks until no task is queued or running (tests and orderly exit).
    void waitIdle();
    // The same with a limit; true when idle was reached.
    bool waitIdleFor(std::chrono::milliseconds limit);

private:
    void loop();
    bool takeNext(Job& out);  // under mu_
    bool volumeFull(const std::string& volume) const;  // under mu_
    bool idle() const;        // under mu_
    std::mutex mu_;
    std::condition_variable cv_, idleCv_;
    std::deque<Job> levels_[4];
    std::size_t running_ = 0;
    std::size_t backgroundRunning_ = 0;
    std::map<std::string, std::size_t, std::less<>> volumeRunning_;  // only volumes with a job running
    std::size_t volumesRunning_ = 0;
    bool stopping_ = false;
    FailureLog failureLog_;
    // Fixed before the first worker starts: workers read it while the
    // constructor is still adding their siblings to workers_.
    const std::size_t threads_;
    std::vector<std::thread> workers_;
};

// What a long job looks at between photos or files: raised when the program
// starts to quit. Null means the job is never asked to stop.
using StopFlag = const std::atomic<bool>*;
inline bool stopRequested(StopFlag stop) { return stop && stop->load(); }

// Wraps `fn` so that it runs only while `owner` still exists, holding it
// strongly just for the call. A task that finds its owner gone does nothing.
template <class T, class Fn>
Task whileAlive(std::weak_ptr<T> owner, Fn fn) {
    return [owner = std::move(owner), fn = std::move(fn)]() mutable {
        if (auto strong = owner.lock()) fn(*strong);
    };
}

}  // namespace orv::platform
