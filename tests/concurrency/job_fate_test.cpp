// A job given up by its waiter while it claims its result on its own
// thread: whichever comes second is refused, so a result is never both
// answered and withdrawn, and a file it placed is withdrawn exactly when
// the job was given up.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/jobfate.h"

namespace {

using namespace orv;

TEST(JobFateThreads, AGiveUpAndAClaimAtOnceNeverBothWin) {
    int givenUp = 0, claimed = 0;
    for (int round = 0; round < 2000; ++round) {
        auto fate = std::make_shared<platform::JobFate>();
        std::atomic<bool> go{false};
        bool gaveUp = false, claimedIt = false;
        std::thread job([&] {
            platform::JobFateScope scope(fate);
            while (!go.load()) std::this_thread::yield();
            fate->notePlaced("/nowhere/placed.jpg");
            claimedIt = platform::claimCurrentJob();
        });
        std::thread waiter([&] {
            while (!go.load()) std::this_thread::yield();
            gaveUp = fate->giveUp();
        });
        go = true;
        job.join();
        waiter.join();
        ASSERT_NE(gaveUp, claimedIt) << "round " << round;
        EXPECT_EQ(fate->placedIfGivenUp().size(), gaveUp ? 1u : 0u);
        EXPECT_FALSE(platform::currentJobGivenUp());  // this thread has no job
        (gaveUp ? givenUp : claimed)++;
    }
    std::cout << "given up " << givenUp << ", claimed " << claimed << "\n";
}

}  // namespace
