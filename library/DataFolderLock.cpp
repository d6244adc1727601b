#include "library/DataFolderLock.h"

#include "platform/lang.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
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

// Why a lock file cannot be used, as the instance lock says it (the native
// table gives the English).
constexpr const char* kIsLink = "es un enlace";
constexpr const char* kIsFolder = "es una carpeta";
constexpr const char* kNotAFile = "no es un archivo normal";
constexpr const char* kSecondName = "tiene otro nombre además de este";
constexpr const char* kCannotOpen = "no se puede abrir para escribir";

std::string english(std::string_view spanish) {
    const auto& table = platform::orvNativeEN();
    const auto it = table.find(std::string(spanish));
    return it == table.end() ? std::string(spanish) : it->second;
}

void writePid(int fd) {
    std::string s = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, s.data(), s.size(), 0);
}
}  // namespace

DataFolderLock::~DataFolderLock() { release(); }

bool DataFolderLock::refuse(const std::filesystem::path& file, std::string_view reason, std::string_view detail) {
    holder_ = 0;
    unusable_ = true;
    error_ = file.string() + ": " + std::string(reason) + std::string(detail);
    errorEnglish_ = file.string() + ": " + english(reason) + std::string(detail);
    return false;
}

bool DataFolderLock::acquire(const std::filesystem::path& dir) {
    if (fd_ >= 0) return true;
    unusable_ = false;
    std::filesystem::path file = dir / kFileName;
    // Never through a link, nor into a file that has another name: the
    // process id is written into the file and the file cut to it, which
    // would empty whatever file of the user's it also is. Not blocking: a
    // pipe left there opens at once.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP) return refuse(file, kIsLink);
        if (e == EISDIR) return refuse(file, kIsFolder);
        return refuse(file, kCannotOpen, std::string(" (") + std::strerror(e) + ")");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(file, kNotAFile);
    }
    if (st.st_nlink > 1) {
        ::close(fd);
        return refuse(file, kSecondName);
    }
    const auto heldBy = [&](pid_t other) {
        holder_ = int(other);
        error_ = "otra instancia (pid " + std::to_string(other) + ") usa este catálogo";
        errorEnglish_ = "another copy (pid " + std::to_string(other) + ") is using this catalog";
        ::close(fd);
        return false;
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return heldBy(pidInFile(fd));
        // No locking on this file system: trust the recorded process id.
        pid_t other = pidInFile(fd);
        if (other != ::getpid() && processAlive(other)) return heldBy(other);
    }
    writePid(fd);
    fd_ = fd;
    holder_ = 0;
    error_.clear();
    errorEnglish_.clear();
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
