// The byte budget that admits decodes: fits, the one oversized job, order.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using orv::platform::ByteBudget;

namespace {

// Waits (without timing) until `n` requests are queued on `budget`.
void untilWaiting(const ByteBudget& budget, std::size_t n) {
    while (budget.waiting() < n) std::this_thread::yield();
}

}  // namespace

TEST(ByteBudget, AdmitsWhatFitsAndAnOversizedJobOnlyAlone) {
    EXPECT_GT(orv::platform::physicalMemoryBytes(), 0u);
    ByteBudget budget(100);
    {
        auto a = budget.admit(40);
        auto b = budget.admit(60);  // exactly full
        EXPECT_EQ(budget.held(), 100u);
    }
    EXPECT_EQ(budget.held(), 0u);
    // Larger than the whole budget: admitted at once when nothing is held...
    auto big = budget.admit(1000);
    EXPECT_EQ(budget.held(), 1000u);
    // ...and nothing else beside it until it is released.
    std::atomic<bool> small{false};
    std::thread t([&] {
        auto s = budget.admit(1);
        small = true;
    });
    untilWaiting(budget, 1);
    EXPECT_FALSE(small.load());
    big.release();
    t.join();
    EXPECT_TRUE(small.load());
    EXPECT_EQ(budget.held(), 0u);
}

TEST(ByteBudget, WaitingRequestsAreAdmittedInTheirOrder) {
    ByteBudget budget(100);
    auto held = budget.admit(90);
    std::atomic<bool> largeIn{false}, smallIn{false};
    // A large request first, then a small one that would fit now: the small
    // one must not overtake, or a stream of small files would starve a scan.
    std::thread large([&] {
        auto t = budget.admit(80);
        largeIn = true;
    });
    untilWaiting(budget, 1);
    std::thread small([&] {
        auto t = budget.admit(5);
        smallIn = true;
    });
    while (!smallIn && budget.waiting() < 2) std::this_thread::yield();
    EXPECT_FALSE(smallIn.load());
    EXPECT_FALSE(largeIn.load());
    held.release();
    large.join();
    small.join();
    EXPECT_TRUE(largeIn && smallIn);
    // Moving a ticket moves its bytes; the moved-from one gives nothing back.
    auto a = budget.admit(30);
    ByteBudget::Ticket b = std::move(a);
    a.release();
    EXPECT_EQ(budget.held(), 30u);
    b.release();
    EXPECT_EQ(budget.held(), 0u);
}
