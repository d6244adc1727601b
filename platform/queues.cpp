#include "platform/queues.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <glib.h>

#include "platform/diag.h"

namespace orv::platform {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id kMainThread = std::this_thread::get_id();

// The main queue is our own FIFO drained by one idle source, so tasks run in
// exactly the order they were posted, whatever thread posted them.
struct MainFifo {
    std::mutex mu;
    std::deque<Task> tasks;
    bool scheduled = false;
};

MainFifo& mainFifo() {
    static MainFifo* f = new MainFifo;  // outlives every static that might post at exit
    return *f;
}

gboolean drainMainFifo(gpointer) {
    MainFifo& f = mainFifo();
    std::deque<Task> batch;
    {
        std::lock_guard lk(f.mu);
        batch.swap(f.tasks);
    }
    // An exception must not unwind through GLib's C frames.
    for (auto& t : batch) runGuarded("cola principal", t, logJobFailure);
    std::lock_guard lk(f.mu);
    if (!f.tasks.empty()) return G_SOURCE_CONTINUE;  // posted during this turn: next turn
    f.scheduled = false;
    return G_SOURCE_REMOVE;
}

}  // namespace

namespace mainqueue {

bool isMainThread() { return std::this_thread::get_id() == kMainThread; }

void post(Task task) {
    MainFifo& f = mainFifo();
    bool attach = false;
    {
        std::lock_guard lk(f.mu);
        f.tasks.push_back(std::move(task));
        if (!f.scheduled) { f.scheduled = true; attach = true; }
    }
    if (attach) {
        GSource* s = g_idle_source_new();
        g_source_set_priority(s, G_PRIORITY_DEFAULT);
        g_source_set_callback(s, drainMainFifo, nullptr, nullptr);
        g_source_attach(s, nullptr);  // wakes the default context
        g_source_unref(s);
    }
}

void postAfter(std::chrono::milliseconds delay, Task task, DelayClock& clock) {
    clock.schedule(delay, [task = std::move(task)]() mutable { post(std::move(task)); });
}

std::size_t runPending() {
    std::size_t n = 0;
    while (g_main_context_iteration(nullptr, FALSE)) ++n;
    return n;
}

void runUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace mainqueue

bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done, std::chrono::milliseconds every) {
    const auto end = std::chrono::steady_clock::now() + limit;
    bool over = done();
    while (!over && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(every);
        over = done();
    }
    return over;
}

// --- the barrier ------------------------------------------------------------

void logJobFailure(const std::string& job, const std::string& what) {
    const std::string line = "✗ tarea «" + job + "»: " + what;
    std::fprintf(stderr, "orvane: %s\n", line.c_str());
    Diag& diag = Diag::shared();
    // The log's own queue failing must not feed itself another line.
    if (diag.activo() && !diag.onItsQueue()) diag.log(line);
}

bool runGuarded(const std::string& job, const Task& task, const FailureLog& log, const std::function<void()>& onError) {
    std::string what;
    try {
        task();
        return true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "excepción desconocida";
    }
    if (log) log(job, what);
    if (onError) {
        // The error answer itself must not take the worker down either.
        try {
            onError();
        } catch (...) {
            if (log) log(job, "la respuesta de error también falló");
        }
    }
    return false;
}

// --- what the quit must know of -------------------------------------------

// One queue or thread of ours as the quit asks it. Registered at its making
// and known while it exists: a queue's state lives as long as its thread.
struct KnownWork {
    explicit KnownWork(std::string name) : name(std::move(name)) {}
    virtual ~KnownWork() = default;
    virtual bool busy() { return count.load() > 0; }
    const std::string name;
    std::atomic<int> count{0};  // pieces of a tally under way
};

namespace {

struct KnownRegistry {
    std::mutex mu;
    std::vector<std::weak_ptr<KnownWork>> all;
};

KnownRegistry& knownRegistry() {
    static KnownRegistry* r = new KnownRegistry;  // asked by statics' destructors too
    return *r;
}

void makeKnown(const std::shared_ptr<KnownWork>& work) {
    KnownRegistry& r = knownRegistry();
    std::lock_guard lk(r.mu);
    std::erase_if(r.all, [](const auto& w) { return w.expired(); });
    r.all.push_back(work);
}

// The shared global queue, once it exists.
std::atomic<GlobalQueue*> gSharedPool{nullptr};

}  // namespace

WorkTally::WorkTally(std::string name) : counted_(std::make_shared<KnownWork>(std::move(name))) {
    makeKnown(counted_);
}

WorkTally::Piece::Piece(const WorkTally& tally) : counted_(tally.counted_) { counted_->count.fetch_add(1); }
WorkTally::Piece::~Piece() { counted_->count.fetch_sub(1); }

namespace ourwork {

std::vector<std::string> busy() {
    std::vector<std::shared_ptr<KnownWork>> known;
    {
        KnownRegistry& r = knownRegistry();
        std::lock_guard lk(r.mu);
        for (const auto& w : r.all)
            if (auto k = w.lock()) known.push_back(std::move(k));
    }
    std::vector<std::string> names;
    if (GlobalQueue* pool = gSharedPool.load(); pool && !pool->waitIdleFor(std::chrono::milliseconds(0)))
        names.emplace_back("cola global");
    for (const auto& k : known)
        if (k->busy()) names.push_back(k->name);
    return names;
}

bool waitIdleUntil(std::chrono::steady_clock::time_point deadline) {
    // Asked again and again rather than told: a queue going idle has no
    // business knowing who waits for the whole program.
    constexpr auto kLookAgain = std::chrono::milliseconds(20);
    for (;;) {
        if (busy().empty()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLookAgain, deadline - now));
    }
}

}  // namespace ourwork

// --- clocks -----------------------------------------------------------------

namespace {

// One timer thread for the whole process. It is never destroyed: a timer set
// by a static's destructor at exit must not meet a joined thread.
class RealClock final : public DelayClock {
public:
    RealClock() { std::thread([this] { run(); }).detach(); }
    void schedule(std::chrono::milliseconds delay, Task fire) override {
        {
            std::lock_guard lk(mu_);
            timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(fire));
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::unique_lock lk(mu_);
        for (;;) {
            if (timers_.empty()) {
                cv_.wait(lk);
                continue;
            }
            const auto due = timers_.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lk, due);
                continue;
            }
            Task fire = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            lk.unlock();
            runGuarded("reloj", fire, logJobFailure);
            fire = nullptr;  // release captures outside the lock
            lk.lock();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::multimap<std::chrono::steady_clock::time_point, Task> timers_;
};

}  // namespace

DelayClock& DelayClock::real() {
    static RealClock* clock = new RealClock;
    return *clock;
}

void VirtualClock::schedule(std::chrono::milliseconds delay, Task fire) {
    std::lock_guard lk(mu_);
    timers_.emplace(now_ + std::max(delay, std::chrono::milliseconds(0)), std::move(fire));
}

void VirtualClock::advance(std::chrono::milliseconds span, const std::function<void()>& settle) {
    std::unique_lock lk(mu_);
    const auto end = now_ + span;
    for (;;) {
        auto it = timers_.begin();
        if (it == timers_.end() || it->first > end) break;
        now_ = it->first;
        Task fire = std::move(it->second);
        timers_.erase(it);
        lk.unlock();
        fire();
        if (settle) settle();
        lk.lock();
    }
    now_ = end;
}

std::chrono::milliseconds VirtualClock::now() const {
    std::lock_guard lk(mu_);
    return now_;
}

std::size_t VirtualClock::pending() const {
    std::lock_guard lk(mu_);
    return timers_.size();
}

// --- SerialQueue ----------------------------------------------------------

// A queue's tasks count as work from their submission until they have run.
struct SerialQueue::State : KnownWork {
    explicit State(std::string label) : KnownWork(std::move(label)) {}
    bool busy() override {
        std::lock_guard lk(mu);
        return running || !tasks.empty();
    }
    const std::string& label = name;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool running = false;
    bool stopping = false;
};

SerialQueue::SerialQueue(std::string label)
    : state_(std::make_shared<State>(std::move(label))), gate_(std::make_shared<Gate>()) {
    makeKnown(state_);
    gate_->queue = this;
    thread_ = std::thread([state = state_] { loop(state); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lk(gate_->mu);
        gate_->queue = nullptr;
    }
    const bool fromOwnTask = isCurrent();
    {
        std::lock_guard lk(state_->mu);
        state_->stopping = true;
        // Tasks still queued behind the one destroying us belong to an owner
        // that is going away: they are dropped, never run on freed state.
        if (fromOwnTask) state_->tasks.clear();
    }
    state_->cv.notify_all();
    if (!thread_.joinable()) return;
    if (fromOwnTask) thread_.detach();
    else thread_.join();
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lk(state_->mu);
        state_->tasks.push_back(std::move(task));
    }
    state_->cv.notify_one();
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, Task task, DelayClock& clock) {
    clock.schedule(delay, [gate = gate_, task = std::move(task)]() mutable {
        std::lock_guard lk(gate->mu);
        if (gate->queue) gate->queue->async(std::move(task));
    });
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) { task(); return; }
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr raised;
    async([&] {
        try {
            task();
        } catch (...) {
            raised = std::current_exception();  // the caller gets it, as from a plain call
        }
        std::lock_guard lk(m);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lk(m);
    done.wait(lk, [&] { return finished; });
    if (raised) std::rethrow_exception(raised);
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::loop(const std::shared_ptr<State>& state) {
    for (;;) {
        Task t;
        {
            std::unique_lock lk(state->mu);
            state->cv.wait(lk, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->tasks.empty()) return;  // stopping and drained
            t = std::move(state->tasks.front());
            state->tasks.pop_front();
            state->running = true;
        }
        runGuarded(state->label, t, logJobFailure);
        t = nullptr;  // its captures go before the queue counts as idle
        std::lock_guard lk(state->mu);
        state->running = false;
    }
}

// --- GlobalQueue ----------------------------------------------------------

GlobalQueue& GlobalQueue::shared() {
    // The log must outlive the pool: a job may still log while the pool joins.
    Diag::shared();
    // Jobs block on files and the network, so keep a few threads even on
    // small machines; pixel work inside a job goes to oneTBB's arena.
    static GlobalQueue q(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
    static const bool known = (gSharedPool.store(&q), true);
    (void)known;
    return q;
}

GlobalQueue::GlobalQueue(std::size_t threads, FailureLog failureLog)
    : failureLog_(std::move(failureLog)), threads_(std::max<std::size_t>(1, threads)) {
    workers_.reserve(threads_);
    for (std::size_t i = 0; i < threads_; ++i) workers_.emplace_back([this] { loop(); });
}

GlobalQueue::~GlobalQueue() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        // Queued jobs are abandoned at exit; running ones finish.
        for (auto& l : levels_) l.clear();
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
}

void GlobalQueue::submit(QoS qos, Job job) {
    {
        std::lock_guard lk(mu_);
        levels_[static_cast<int>(qos)].push_back(std::move(job));
    }
    cv_.notify_one();
}

bool GlobalQueue::idle() const {
    if (running_ != 0) return false;
    for (auto& l : levels_)
        if (!l.empty()) return false;
    return true;
}

void GlobalQueue::waitIdle() {
    std::unique_lock lk(mu_);
    idleCv_.wait(lk, [&] { return idle(); });
}

bool GlobalQueue::waitIdleFor(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return idleCv_.wait_for(lk, limit, [&] { return idle(); });
}

bool GlobalQueue::volumeFull(const std::string& volume) const {
    if (volume.empty()) return false;
    if (volumesRunning_ >= volumesLimit()) return true;
    const auto it = volumeRunning_.find(volume);
    return it != volumeRunning_.end() && it->second >= volumeLimit();
}

bool GlobalQueue::takeNext(Job& out) {
    const bool backgroundFull = backgroundRunning_ >= backgroundLimit();
    for (int q = 3; q >= 0; --q) {
        auto& level = levels_[q];
        for (auto it = level.begin(); it != level.end(); ++it) {
            if (backgroundFull && it->lane == Lane::background) continue;
            if (volumeFull(it->volume)) continue;
            out = std::move(*it);
            level.erase(it);
            return true;
        }
    }
    return false;
}

void GlobalQueue::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return stopping_ || takeNext(job); });
            if (stopping_) return;
            ++running_;
            if (job.lane == Lane::background) ++backgroundRunning_;
            if (!job.volume.empty()) ++volumeRunning_[job.volume], ++volumesRunning_;
        }
        runGuarded(job.name, job.run, failureLog_, job.onError);
        const Lane lane = job.lane;
        const std::string volume = std::move(job.volume);
        job = Job{};  // release captures before reporting idle
        {
            std::lock_guard lk(mu_);
            --running_;
            if (lane == Lane::background) --backgroundRunning_;
            if (!volume.empty()) {
                --volumesRunning_;
                if (auto it = volumeRunning_.find(volume); --it->second == 0) volumeRunning_.erase(it);
            }
        }
        // A freed background or volume slot may let a job waiting for it start.
        if (lane == Lane::background || !volume.empty()) cv_.notify_all();
        idleCv_.notify_all();
    }
}

}  // namespace orv::platform
