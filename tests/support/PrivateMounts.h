#pragma once
// Mounts of a test's own (a bind mount that gives one of the program's
// folders a second name) without rights on the machine: the test runs its
// body again in a child process inside a private user and mount namespace,
// where it may mount, and every mount it makes vanishes with the child.
#include <filesystem>
#include <string>

namespace orv::test {

struct PrivateMountsRun {
    enum class State {
        inside,   // this process is the child in the namespace: run the body
        passed,   // the child ran the body and it passed
        failed,   // it failed (its own output says how)
        refused,  // the kernel refuses user namespaces here
    };
    State state = State::inside;
    std::string why;
};

// In the test's own process: runs the current test again in the namespace
// and answers how it went. In that child: answers `inside`.
PrivateMountsRun runInPrivateMounts();

// Inside only: mounts the folder `from` again at `to` (created when
// missing); false, with the reason in `why`, when it cannot.
bool bindMount(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why);

}  // namespace orv::test

// Opens a test whose body needs mounts of its own: outside, the body runs in
// the child and the test takes its verdict (or is skipped, saying why, when
// the kernel refuses user namespaces); inside, the body runs.
#define ORV_TEST_IN_PRIVATE_MOUNTS()                                                          \
    do {                                                                                      \
        const ::orv::test::PrivateMountsRun run_ = ::orv::test::runInPrivateMounts();         \
        using State_ = ::orv::test::PrivateMountsRun::State;                                  \
        if (run_.state == State_::refused) GTEST_SKIP() << run_.why;                          \
        if (run_.state != State_::inside) {                                                   \
            EXPECT_EQ(run_.state, State_::passed) << run_.why;                                \
            return;                                                                           \
        }                                                                                     \
    } while (0)
