#pragma once
// Another process holding the data folder's catalog.lock as ours do (an
// flock, its pid in the file), for tests of a session that finds it held.
#include "library/DataFolderLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace orv::test {

// A child holding `dir`/catalog.lock until the test closes `release_` (its
// pipe), its pid written in the file as ours write it. Ending: the child's
// main thread ends at once, and a second thread of it keeps the process and
// the lock, as a thread inside a read of a stopped share does.
class LockHolder {
public:
    LockHolder(const std::filesystem::path& dir, bool ending) {
        int ready[2], release[2];
        // Not handed on to programs the test starts: the holder sees the end
        // of `release` when the test lets go, not when they end.
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open((dir / library::DataFolderLock::kFileName).c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::pwrite(fd, pid.data(), pid.size(), 0) < 0) ::_exit(2);
            static int releaseFd;
            releaseFd = release[0];
            const auto holdUntilReleased = [](void*) -> void* {
                char c;
                while (::read(releaseFd, &c, 1) > 0) {
                }
                ::_exit(0);
            };
            char one = 1;
            if (::write(ready[1], &one, 1) != 1) ::_exit(2);
            if (!ending) holdUntilReleased(nullptr);
            pthread_t t;
            if (::pthread_create(&t, nullptr, holdUntilReleased, nullptr) != 0) ::_exit(2);
            // This thread alone ends, without unwinding into the test's frames.
            ::syscall(SYS_exit, 0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the child holds the lock";
        ::close(ready[0]);
        if (ending) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!library::DataFolderLock::processIsEnding(pid_) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(library::DataFolderLock::processIsEnding(pid_)) << "the child's main thread has ended";
        }
    }
    ~LockHolder() {
        letGo();
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The holder ends, and the lock with it.
    void letGo() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

}  // namespace orv::test
