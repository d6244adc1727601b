#include "platform/queues.h"
#include "tests/support/Gate.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace orv::platform;

TEST(MainQueue, TasksFromAnyThreadRunOnTheMainThreadInOrder) {
    ASSERT_TRUE(mainqueue::isMainThread());
    std::vector<int> order;
    bool allOnMain = true;
    std::thread worker([&] {
        EXPECT_FALSE(mainqueue::isMainThread());
        for (int i = 0; i < 50; ++i)
            mainqueue::post([&, i] { allOnMain = allOnMain && mainqueue::isMainThread(); order.push_back(i); });
    });
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs until the main context turns
    mainqueue::runUntil([&] { return order.size() == 50; });
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainQueue, PostFromATaskRunsOnALaterTurn) {
    std::vector<std::string> seen;
    mainqueue::post([&] {
        seen.push_back("a");
        mainqueue::post([&] { seen.push_back("c"); });
    });
    mainqueue::post([&] { seen.push_back("b"); });
    mainqueue::runUntil([&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MainQueue, ARaisingTaskDoesNotStopTheOnesAfterIt) {
    std::vector<int> seen;
    mainqueue::post([] { throw std::runtime_error("roto"); });
    mainqueue::post([&] { seen.push_back(1); });
    mainqueue::runUntil([&] { return !seen.empty(); });
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(SerialQueue, RunsInOrderOnOneThreadAndSyncIsReentrant) {
    SerialQueue q("orv.test");
    std::vector<int> order;
    std::thread::id first;
    bool sameThread = true;
    for (int i = 0; i < 100; ++i)
        q.async([&, i] {
            if (i == 0) first = std::this_thread::get_id();
            sameThread = sameThread && std::this_thread::get_id() == first;
            order.push_back(i);
        });
    int inner = 0;
    q.sync([&] { q.sync([&] { inner = 1; }); });  // from its own thread: runs inline
    EXPECT_EQ(inner, 1);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(q.label(), "orv.test");
}

TEST(SerialQueue, ATaskMayDropTheLastReferenceToItsQueue) {
    // An owner released by one of its own queue's tasks destroys the queue on
    // that queue's thread: no self-join (which aborted the program), and the
    // tasks still queued behind it are dropped with their owner.
    auto queue = std::make_shared<SerialQueue>("orv.test.self");
    std::promise<void> released, ran;
    std::atomic<bool> laterRan{false};
    queue->async([keep = queue, &released, &ran]() mutable {
        released.get_future().wait();
        keep.reset();  // the last reference: the queue goes here
        ran.set_value();
    });
    queue->async([&laterRan] { laterRan = true; });
    queue.reset();
    released.set_value();
    ran.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread winds down on its own
    EXPECT_FALSE(laterRan);
}

TEST(GlobalQueue, HigherQualityStartsFirst) {
    GlobalQueue pool(1);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> order;
    pool.async(QoS::utility, [&] {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return open; });
    });
    // Queued while the only worker is busy.
    pool.async(QoS::background, [&] { order.push_back("background"); });
    pool.async(QoS::utility, [&] { order.push_back("utility"); });
    pool.async(QoS::userInteractive, [&] { order.push_back("interactive"); });
    pool.async(QoS::userInitiated, [&] { order.push_back("initiated-1"); });
    pool.async(QoS::userInitiated, [&] { order.push_back("initiated-2"); });
    {
        std::lock_guard lk(m);
        open = true;
    }
    cv.notify_all();
    pool.waitIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"interactive", "initiated-1", "initiated-2", "utility", "background"}));
}

TEST(Queues, WhileAliveSkipsAGoneOwner) {
    auto owner = std::make_shared<int>(7);
    int seen = 0;
    Task live = whileAlive(std::weak_ptr<int>(owner), [&](int& v) { seen = v; });
    live();
    EXPECT_EQ(seen, 7);
    Task later = whileAlive(std::weak_ptr<int>(owner), [&](int&) { seen = -1; });
    owner.reset();
    later();
    EXPECT_EQ(seen, 7);
}

using orv::test::Gate;

// With every background slot taken, a foreground job of the lowest QoS still
// starts at once, and a waiting background job of the highest QoS does not
// take the worker that is kept free.
TEST(GlobalQueue, BackgroundLaneLeavesOneWorkerForTheForeground) {
    GlobalQueue pool(4);
    ASSERT_EQ(pool.backgroundLimit(), 3u);
    Gate gate;
    for (int i = 0; i < 4; ++i)
        pool.submit(QoS::userInteractive, Job{.name = "largo", .run = [&] { gate.pass(); }, .lane = Lane::background});
    gate.waitForArrivals(3);

    std::mutex m;
    std::condition_variable cv;
    bool foregroundRan = false;
    pool.submit(QoS::background, Job{.name = "corto", .run = [&] {
                                         std::lock_guard lk(m);
                                         foregroundRan = true;
                                         cv.notify_all();
                                     }});
    {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return foregroundRan; });  // would hang if the lane held all four
    }
    EXPECT_EQ(gate.arrived(), 3);  // the fourth long job still waits for a slot
    gate.open();
    pool.waitIdle();
    EXPECT_EQ(gate.arrived(), 4);
}

// Jobs held by a volume that has stopped answering, each at the gate: how
// many of them may start, and a short job of no volume (the lowest QoS, as
// a listing behind the previews) still starts at once.
struct SilentVolumesCase {
    std::size_t workers;
    std::vector<std::string> volumes;  // one held job each, submitted in order
    int started;                       // how many of them take a worker
};

TEST(GlobalQueue, SilentVolumesHoldOnlyTheirShareOfTheWorkers) {
    const std::vector<SilentVolumesCase> cases{
        // one volume: a quarter of the workers
        {8, std::vector<std::string>(12, "/mnt/nas"), 2},
        {4, std::vector<std::string>(8, "/mnt/nas"), 1},
        // two volumes: each its own quarter
        {8, {"/mnt/nas", "/mnt/nas", "/mnt/nas", "/media/usb", "/media/usb", "/media/usb"}, 4},
        // three volumes: together no more than half
        {8, {"/a", "/a", "/b", "/b", "/c", "/c", "/a", "/b", "/c"}, 4},
        {1, {"/mnt/nas", "/mnt/nas"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.volumes.size()) + " jobs");
        GlobalQueue pool(c.workers);
        Gate gate;
        for (const auto& v : c.volumes)
            pool.submit(QoS::userInteractive, Job{.name = "lectura", .run = [&] { gate.pass(); }, .volume = v});
        gate.waitForArrivals(c.started);
        if (c.workers > 1) {
            std::promise<void> ran;
            pool.submit(QoS::background, Job{.name = "corto", .run = [&] { ran.set_value(); }});
            ran.get_future().wait();  // would hang if the volumes held every worker
        }
        EXPECT_EQ(gate.arrived(), c.started);  // the others still wait for their volume
        gate.open();
        pool.waitIdle();
        EXPECT_EQ(gate.arrived(), int(c.volumes.size()));
    }
}

TEST(GlobalQueue, SingleWorkerStillRunsBackgroundJobs) {
    GlobalQueue pool(1);
    EXPECT_EQ(pool.backgroundLimit(), 1u);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) pool.submit(QoS::utility, Job{.run = [&] { ++ran; }, .lane = Lane::background});
    pool.waitIdle();
    EXPECT_EQ(ran.load(), 3);
}

// A job that raises is logged with its name, its error answer runs, and the
// worker goes on to the next job; the same for each kind of exception.
TEST(GlobalQueue, AJobThatRaisesIsLoggedAnsweredAndTheWorkerLives) {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> logged;
    GlobalQueue pool(1, [&](const std::string& job, const std::string& what) {
        std::lock_guard lk(m);
        logged.emplace_back(job, what);
    });
    std::atomic<int> answered{0}, after{0};
    pool.submit(QoS::userInitiated, Job{.name = "estandar", .run = [] { throw std::runtime_error("roto"); },
                                        .onError = [&] { ++answered; }});
    pool.submit(QoS::userInitiated, Job{.name = "entero", .run = [] { throw 42; }, .onError = [&] { ++answered; }});
    pool.submit(QoS::userInitiated, Job{.name = "respuesta", .run = [] { throw std::logic_error("x"); },
                                        .onError = [] { throw std::runtime_error("tampoco"); }});
    pool.async(QoS::userInitiated, [&] { ++after; });
    pool.waitIdle();
    EXPECT_EQ(answered.load(), 2);
    EXPECT_EQ(after.load(), 1);
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0], (std::pair<std::string, std::string>{"estandar", "roto"}));
    EXPECT_EQ(logged[1], (std::pair<std::string, std::string>{"entero", "excepción desconocida"}));
    EXPECT_EQ(logged[2].first, "respuesta");
    EXPECT_EQ(logged[3].first, "respuesta");
}

TEST(SerialQueue, ARaisingTaskLeavesTheQueueRunningAndSyncRethrows) {
    SerialQueue q("orv.test.raise");
    std::atomic<int> after{0};
    q.async([] { throw std::runtime_error("async"); });
    q.async([&] { ++after; });
    EXPECT_THROW(q.sync([] { throw std::runtime_error("sync"); }), std::runtime_error);
    q.sync([&] { ++after; });
    EXPECT_EQ(after.load(), 2);
}

TEST(GlobalQueue, WaitIdleForGivesUpAtItsLimit) {
    GlobalQueue pool(2);
    Gate gate;
    pool.submit(QoS::utility, Job{.run = [&] { gate.pass(); }, .lane = Lane::background});
    gate.waitForArrivals(1);
    EXPECT_FALSE(pool.waitIdleFor(std::chrono::milliseconds(20)));
    gate.open();
    EXPECT_TRUE(pool.waitIdleFor(std::chrono::seconds(60)));
}

TEST(SerialQueue, DelayedTasksRunByDeadlineOnTheVirtualClock) {
    VirtualClock clock;
    SerialQueue q("orv.test.after");
    std::vector<std::string> ran;  // touched on q only, read after a sync
    const auto settle = [&] { q.sync([] {}); };
    q.asyncAfter(std::chrono::milliseconds(300), [&] { ran.push_back("0.3"); }, clock);
    q.asyncAfter(std::chrono::milliseconds(100), [&] {
        ran.push_back("0.1");
        // Set from inside a fired task: falls inside the same advance.
        q.asyncAfter(std::chrono::milliseconds(150), [&] { ran.push_back("0.25"); }, clock);
    }, clock);
    q.asyncAfter(std::chrono::milliseconds(300), [&] { ran.push_back("0.3b"); }, clock);
    clock.advance(std::chrono::milliseconds(299), settle);
    settle();
    EXPECT_EQ(ran, (std::vector<std::string>{"0.1", "0.25"}));
    EXPECT_EQ(clock.pending(), 2u);
    clock.advance(std::chrono::milliseconds(1), settle);
    settle();
    EXPECT_EQ(ran, (std::vector<std::string>{"0.1", "0.25", "0.3", "0.3b"}));
    EXPECT_EQ(clock.now(), std::chrono::milliseconds(300));
}

// A delayed post reaches the main thread once its time has passed, in the
// order the posts were set among those due together, on either clock.
TEST(MainQueue, DelayedPostsRunOnTheMainThreadWhenDue) {
    VirtualClock clock;
    std::vector<std::string> ran;
    bool allOnMain = true;
    auto note = [&](const char* what) {
        return [&, what] {
            allOnMain = allOnMain && mainqueue::isMainThread();
            ran.push_back(what);
        };
    };
    std::thread worker([&] { mainqueue::postAfter(std::chrono::milliseconds(3000), note("3s"), clock); });
    worker.join();
    mainqueue::postAfter(std::chrono::milliseconds(500), note("0.5s"), clock);
    mainqueue::postAfter(std::chrono::milliseconds(3000), note("3s b"), clock);
    clock.advance(std::chrono::milliseconds(2999));
    mainqueue::runPending();
    EXPECT_EQ(ran, std::vector<std::string>{"0.5s"});
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.size(), 1u);  // due, but waiting for the main context to turn
    mainqueue::runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"0.5s", "3s", "3s b"}));
    EXPECT_TRUE(allOnMain);

    bool done = false, onMain = false;
    const auto t0 = std::chrono::steady_clock::now();
    mainqueue::postAfter(std::chrono::milliseconds(20), [&] {
        onMain = mainqueue::isMainThread();
        done = true;
    });
    mainqueue::runUntil([&] { return done; });
    EXPECT_TRUE(onMain);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

TEST(SerialQueue, ADelayOutlivingItsQueueIsDropped) {
    VirtualClock clock;
    std::atomic<int> ran{0};
    {
        SerialQueue q("orv.test.gone");
        q.asyncAfter(std::chrono::milliseconds(10), [&] { ++ran; }, clock);
    }
    clock.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 0);
    // The real clock delivers too.
    SerialQueue q("orv.test.real");
    std::promise<void> done;
    q.asyncAfter(std::chrono::milliseconds(5), [&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}
