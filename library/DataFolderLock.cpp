#include "library/DataFolderLock.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace orv::library {

namespace {
bool processAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

pid_t pidInFile(int fd) {
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    return pid_t(std::strtol(buf, nullptr, 10));
}

void writePid(int fd) {
    std::string s = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, s.data(), s.size(), 0);
}
}  // namespace

DataFolderLock::~DataFolderLock() { release(); }

bool DataFolderLock::acquire(const std::filesystem::path& dir) {
    if (fd_ >= 0) return true;
    std::filesystem::path file = dir / kFileName;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) { error_ = std::string("lock: ") + std::strerror(errno); return false; }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        if (e == EWOULDBLOCK) {
            pid_t other = pidInFile(fd);
            holder_ = int(other);
            error_ = "otra instancia (pid " + std::to_string(other) + ") usa este catálogo";
            ::close(fd);
            return false;
        }
        // No locking on this file system: trust the recorded process id.
        pid_t other = pidInFile(fd);
        if (other != ::getpid() && processAlive(other)) {
            holder_ = int(other);
            error_ = "otra instancia (pid " + std::to_string(other) + ") usa este catálogo";
            ::close(fd);
            return false;
        }
    }
    writePid(fd);
    fd_ = fd;
    holder_ = 0;
    error_.clear();
    return true;
}

bool DataFolderLock::processIsEnding(int pid) {
    if (pid <= 0) return false;
    // The third field of the main thread's stat: Z once it has ended and
    // waits for the process's other threads, X while it goes.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');  // the name may hold spaces and brackets
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

void DataFolderLock::release() {
    if (fd_ < 0) return;
    (void)::ftruncate(fd_, 0);
    ::close(fd_);  // drops the flock
    fd_ = -1;
}

}  // namespace orv::library
