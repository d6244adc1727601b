#include "tests/support/not_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace orv::test {

namespace fs = std::filesystem;

bool makeFifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

Terminal::Terminal(const fs::path& link) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return;
    const char* name = ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    std::error_code ec;
    if (name) fs::create_symlink(name, link, ec);
    if (!name || ec) {
        ::close(master);
        return;
    }
    master_ = master;
}

Terminal::~Terminal() { hangUp(); }

void Terminal::hangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void releaseFifo(const fs::path& path) {
    // Opened for reading and writing, a FIFO never waits, and it is a writer
    // for the readers blocked in their open.
    const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const fs::path plain = path.string() + ".plain";
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::rename(plain.c_str(), path.c_str());
    if (writer >= 0) ::close(writer);  // the readers it let in see the end of the data
}

}  // namespace orv::test
