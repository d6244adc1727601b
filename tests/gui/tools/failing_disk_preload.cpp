// A disk that fails the reads of one file over a range of its bytes, for a
// program the test starts (loaded before the C library with LD_PRELOAD): a
// read that starts before the range gives only the bytes up to it, one that
// starts inside it fails with EIO, as a bad sector or a pulled disk does.
// ORV_FAILING_FILE names the file (judged by identity), ORV_FAILING_FROM
// and ORV_FAILING_TO the bytes [from, to). Every other read passes on.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct Failing {
    bool set = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t from = 0, to = 0;
};

const Failing& failing() {
    static const Failing f = [] {
        Failing r;
        const char* file = std::getenv("ORV_FAILING_FILE");
        const char* from = std::getenv("ORV_FAILING_FROM");
        const char* to = std::getenv("ORV_FAILING_TO");
        struct stat st {};
        if (!file || !from || !to || ::stat(file, &st) != 0) return r;
        r = {true, st.st_dev, st.st_ino, std::strtoull(from, nullptr, 10), std::strtoull(to, nullptr, 10)};
        return r;
    }();
    return f;
}

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

bool isFailingFile(int fd) {
    const Failing& f = failing();
    if (!f.set) return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino;
}

// How many of `n` bytes at `at` may be read; -1: the read fails.
ssize_t readable(std::uint64_t at, size_t n) {
    const Failing& f = failing();
    if (n == 0 || at >= f.to || at + n <= f.from) return ssize_t(n);
    if (at < f.from) return ssize_t(f.from - at);
    return -1;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n) {
    static const auto real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    if (isFailingFile(fd)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            const ssize_t k = readable(std::uint64_t(at), n);
            if (k < 0) {
                errno = EIO;
                return -1;
            }
            n = size_t(k);
        }
    }
    return real(fd, buf, n);
}

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    static const auto real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
    if (isFailingFile(fd) && at >= 0) {
        const ssize_t k = readable(std::uint64_t(at), n);
        if (k < 0) {
            errno = EIO;
            return -1;
        }
        n = size_t(k);
    }
    return real(fd, buf, n, at);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t at) { return pread(fd, buf, n, at); }
