/*
 * Copies /bin/sleep under a chosen name into a temporary folder (MonitorBinary), then forks a
 * child that execs that copy with argument 600, optionally after switching to another uid
 * (FakeMonitor). The FakeMonitor constructor returns once /proc/<pid>/exe names the copy, so the
 * test sees the monitor as running. waitStopped and continuedNow observe the child's stop and
 * resume through waitpid, and state reads its letter from /proc. The destructors kill and reap the
 * child and remove the folder.
 */
#include "tests/support/FakeMonitor.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace orv::test {

MonitorBinary::MonitorBinary(const std::string& name) : name_(name) {
    std::string tmpl = (fs::temp_directory_path() / "orv-monitor-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why the string's own data is
    // passed and then kept in dir_.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // Readable by everyone, so a monitor of another user can run it too.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    path_ = dir_ / name_;
    fs::copy_file("/bin/sleep", path_);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

MonitorBinary::~MonitorBinary() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

FakeMonitor::FakeMonitor(const MonitorBinary& binary, std::optional<uid_t> uid) {
    const std::string path = binary.path().string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The group is set before the user because, once setuid has given up root, setgid would be
        // refused; both take the same numeric id.
        if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    // The child counts as the monitor once it runs the copied binary.
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    // 10000 tries of at least 1 ms each give the exec at least ten seconds. Before exec the link
    // still names the test binary, so only the copy's name ends the wait.
    for (int i = 0; i < 10000; ++i) {  // bounded: a broken exec fails the test, never hangs it
        std::error_code ec;
        if (fs::read_symlink(link, ec).filename() == binary.name()) return;
        ::usleep(1000);
    }
}

FakeMonitor::~FakeMonitor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool FakeMonitor::waitStopped() {
    int status = 0;
    // WUNTRACED makes waitpid report a stop; if the child ended instead, the status describes an
    // exit or a signal, and WIFSTOPPED is false.
    if (::waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    return WIFSTOPPED(status);
}

bool FakeMonitor::continuedNow() {
    int status = 0;
    return ::waitpid(pid_, &status, WCONTINUED | WNOHANG) == pid_ && WIFCONTINUED(status);
}

char FakeMonitor::state() const { return processState(pid_); }

char processState(pid_t pid) {
    const auto text = platform::readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return '?';
    // The command name in parentheses may itself contain spaces or ')', so the last ')' is
    // searched for; the state letter sits two characters after it, past one space.
    const auto close = text->rfind(')');
    return close == std::string::npos || close + 2 >= text->size() ? '?' : (*text)[close + 2];
}

}  // namespace orv::test
