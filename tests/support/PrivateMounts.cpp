#include "tests/support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace orv::test {

namespace {

constexpr const char* kInsideVar = "ORV_TEST_IN_PRIVATE_MOUNTS";
// Exit codes of the child before it runs the test (gtest itself exits 0 or 1).
constexpr int kNoNamespace = 77, kNoExec = 78;

// Only async-signal-safe calls between fork and exec: the test process may
// have threads, and the child must not take a lock one of them held.
bool writeAll(const char* file, const char* text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, text, std::strlen(text));
    ::close(fd);
    return n == ssize_t(std::strlen(text));
}

}  // namespace

PrivateMountsRun runInPrivateMounts() {
    PrivateMountsRun run;
    if (std::getenv(kInsideVar)) return run;

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::error_code ec;
    const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    // Root inside maps to this user outside: files made there are ours.
    const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
    std::vector<std::string> env;
    // The outer run's own gtest settings (shards, an output file) are not
    // the child's: it runs exactly this test and reports by its exit code.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0) env.emplace_back(*e);
    env.push_back(std::string(kInsideVar) + "=1");
    std::vector<char*> envp, argv{const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        run.state = PrivateMountsRun::State::failed;
        run.why = std::string("fork: ") + std::strerror(errno);
        return run;
    }
    if (child == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
        if (!writeAll("/proc/self/setgroups", "deny") || !writeAll("/proc/self/uid_map", uidMap.c_str()) ||
            !writeAll("/proc/self/gid_map", gidMap.c_str()))
            ::_exit(kNoNamespace);
        // Nothing mounted inside reaches the machine's own mount table.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespace);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(kNoExec);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) {
        run.state = PrivateMountsRun::State::passed;
    } else if (code == kNoNamespace) {
        run.state = PrivateMountsRun::State::refused;
        run.why = "the kernel refuses a private user and mount namespace here (unshare -rm), so no bind mount can be made";
    } else {
        run.state = PrivateMountsRun::State::failed;
        run.why = code == kNoExec ? "the test could not run itself again in the namespace"
                                  : "the test failed inside its private mount namespace (its output is above), status " +
                                        std::to_string(status);
    }
    return run;
}

bool bindMount(const fs::path& from, const fs::path& to, std::string& why) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0) return true;
    why = "mount --bind " + from.string() + " " + to.string() + ": " + std::strerror(errno);
    return false;
}

}  // namespace orv::test
