// A question about a path on a share is held to the probe's bound by its
// progress: one whose answers keep coming goes on past the bound, one whose
// next answer does not come is given up even while the path itself still
// answers (as a share's root does from the kernel's cache), and the share
// then counts as silent to every check until that question returns.
#include "library/BoundedQuestion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace orv::library;
using namespace std::chrono_literals;
using Answer = OriginalState::Answer;

// Long enough that a busy machine never makes a step of the walk late.
constexpr std::chrono::milliseconds kBound{2000};

OriginalsProbe shareProbe() {
    OriginalsProbe::Options o;
    o.volumeOf = [](const std::string& p) { return p.starts_with("/nas") ? std::string("/nas") : std::string("/"); };
    o.mayStall = [](const std::string& volume) { return volume == "/nas"; };
    o.exists = [](const std::string&) { return true; };  // the share's names answer from its cache
    o.volumeDeadline = kBound;
    return OriginalsProbe(o);
}

// A gate the test opens; the question waits on it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void let() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return open; });
    }
};

TEST(BoundedQuestion, AWalkWhoseAnswersKeepComingGoesOnPastTheBound) {
    const OriginalsProbe probe = shareProbe();
    auto entries = std::make_shared<std::atomic<int>>(0);
    const auto started = std::chrono::steady_clock::now();
    // Twelve entries a quarter of the bound apart: three bounds in all.
    const Asked asked = askWithinBound(probe, "/nas", [entries](const OriginalsProbe::Answered& answered) {
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(kBound / 4);
            ++*entries;
            answered();
        }
    });
    EXPECT_EQ(asked, Asked::answered);
    EXPECT_EQ(*entries, 12);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * kBound) << "the walk outlasted the bound";
}

TEST(BoundedQuestion, AQuestionWhoseNextAnswerDoesNotComeIsGivenUpWhileItsRootAnswers) {
    const OriginalsProbe probe = shareProbe();
    const std::vector<std::string_view> below{"/nas/roll/a.tif"};
    ASSERT_EQ(probe.check(below).states[0].answer, Answer::present);

    const struct {
        const char* what;
        int answersFirst;   // entries answered before the share falls silent
        bool saysProgress;  // the question's form that says answered()
    } cases[] = {
        {"silent from its first entry", 0, true},
        {"silent after three entries", 3, true},
        {"a short question that says nothing", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto gate = std::make_shared<Gate>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto asked = std::async(std::launch::async, [&] {
            if (!c.saysProgress)
                return askWithinBound(probe, "/nas", [gate, ended] {
                    gate->wait();
                    *ended = true;
                });
            return askWithinBound(probe, "/nas", [gate, ended, n = c.answersFirst](const OriginalsProbe::Answered& answered) {
                for (int i = 0; i < n; ++i) answered();
                gate->wait();  // the next entry, which the share holds
                *ended = true;
            });
        });
        ASSERT_EQ(asked.wait_for(60s), std::future_status::ready) << "held while the share's root answered";
        EXPECT_EQ(asked.get(), Asked::unanswered);
        EXPECT_FALSE(*ended);
        // Until the question given up returns, the share does not answer
        // anyone, though its names would still answer from the cache.
        EXPECT_EQ(probe.check(below).states[0].answer, Answer::unanswered);
        EXPECT_EQ(askWithinBound(probe, "/nas", [] {}), Asked::unanswered);

        gate->let();  // the share answers again
        Answer now = Answer::unanswered;
        for (const auto until = std::chrono::steady_clock::now() + 30s;
             now != Answer::present && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
            now = probe.check(below).states[0].answer;
        EXPECT_EQ(now, Answer::present);
        EXPECT_TRUE(*ended);
    }
}

// On a local disk the question runs where it is asked, however long it takes.
TEST(BoundedQuestion, AQuestionOnALocalDiskRunsInPlace) {
    const OriginalsProbe probe = shareProbe();
    const auto asker = std::this_thread::get_id();
    std::thread::id ranOn;
    EXPECT_EQ(askWithinBound(probe, "/home/photos", [&](const OriginalsProbe::Answered&) { ranOn = std::this_thread::get_id(); }),
              Asked::answered);
    EXPECT_EQ(ranOn, asker);
}

}  // namespace
