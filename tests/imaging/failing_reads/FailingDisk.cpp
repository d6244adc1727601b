#include "tests/imaging/failing_reads/FailingDisk.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The one file whose bytes fail, by identity; `armed` is set last.
std::atomic<bool> armed{false};
std::atomic<dev_t> failingDev{0};
std::atomic<ino_t> failingIno{0};
std::atomic<std::uint64_t> failFrom{0}, failTo{0};
std::atomic<int> failed{0};

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

// The next definitions: the C library's, or a sanitizer's in front of it.
ReadFn realRead() {
    static const auto fn = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    return fn;
}
PreadFn realPread() {
    static const auto fn = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
    return fn;
}

bool isFailingFile(int fd) {
    if (!armed.load(std::memory_order_acquire)) return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == failingDev.load() && st.st_ino == failingIno.load();
}

// How many of `n` bytes at `at` may be read: all, those before the range
// (a short read), or none (-1: the read fails).
ssize_t readable(std::uint64_t at, size_t n) {
    const std::uint64_t from = failFrom.load(), to = failTo.load();
    if (n == 0 || at >= to || at + n <= from) return ssize_t(n);
    if (at < from) return ssize_t(from - at);
    return -1;
}

ssize_t failRead() {
    failed.fetch_add(1);
    errno = EIO;
    return -1;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n) {
    if (isFailingFile(fd)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            const ssize_t k = readable(std::uint64_t(at), n);
            if (k < 0) return failRead();
            n = size_t(k);
        }
    }
    return realRead()(fd, buf, n);
}

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    if (isFailingFile(fd) && at >= 0) {
        const ssize_t k = readable(std::uint64_t(at), n);
        if (k < 0) return failRead();
        n = size_t(k);
    }
    return realPread()(fd, buf, n, at);
}

namespace orv::test {

FailingDisk::FailingDisk(const std::filesystem::path& file, std::uint64_t from, std::uint64_t to) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("no file to fail: " + file.string());
    failingDev = st.st_dev;
    failingIno = st.st_ino;
    failFrom = from;
    failTo = to;
    failed = 0;
    armed.store(true, std::memory_order_release);
}

FailingDisk::~FailingDisk() { armed.store(false, std::memory_order_release); }

int FailingDisk::failedReads() const { return failed.load(); }

}  // namespace orv::test
