#pragma once
// A stand-in for the desktop's camera monitor: /bin/sleep copied under a
// long executable name into a world-readable temporary folder, started as a
// child of the test (optionally as another user), so the test can pause it,
// resume it and watch its state with waitpid.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orv::test {

class MonitorBinary {
public:
    // `name` longer than 15 characters shows that the kernel's short name is
    // not what is matched.
    explicit MonitorBinary(const std::string& name);
    ~MonitorBinary();
    MonitorBinary(const MonitorBinary&) = delete;
    MonitorBinary& operator=(const MonitorBinary&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::string name_;
    std::filesystem::path dir_, path_;
};

class FakeMonitor {
public:
    // Started at once; `uid` runs it as that user (the test must be root).
    explicit FakeMonitor(const MonitorBinary& binary, std::optional<uid_t> uid = std::nullopt);
    ~FakeMonitor();  // killed and reaped
    FakeMonitor(const FakeMonitor&) = delete;
    FakeMonitor& operator=(const FakeMonitor&) = delete;

    pid_t pid() const { return pid_; }
    // Blocks until the child reports that it stopped; false when it ended.
    bool waitStopped();
    // The child was resumed since the last look. A SIGCONT resumes the
    // target inside kill(2), so the answer is known as soon as the sender
    // returned: no waiting.
    bool continuedNow();
    // The one-letter state of /proc/<pid>/stat ('T' while stopped).
    char state() const;

private:
    pid_t pid_ = -1;
};

// The state letter of any process (the test's grandchildren included).
char processState(pid_t pid);

}  // namespace orv::test
