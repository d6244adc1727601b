#include "platform/queues.h"

#include <atomic>
#include <gtest/gtest.h>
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
