/*
 * Reads a file through one descriptor with positioned reads, keeping a window of up to kWindow
 * bytes so small sequential reads are served from memory. read() copies from the window when the
 * position lies inside it, sends requests of kWindow bytes or more straight into the caller's
 * buffer, and otherwise refills the window at the position. fill() counts disk reads and bytes and
 * keeps the errno of the first failed read. readAt reads elsewhere and then restores the position
 * and end flag.
 */
#include "imaging/codec/Internal.h"

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace orv::imaging::codec {

CheckedReader::CheckedReader(const std::string& path) : path_(path) {
    platform::RegularFile file(path);
    // On a failed open or fstat the descriptor is never taken, so fd_ is only set once size_ is
    // known.
    if (!file) return;
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return;
    size_ = std::int64_t(st.st_size);
    fd_ = file.release();
}

CheckedReader::~CheckedReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool CheckedReader::seek(std::int64_t at) {
    if (at < 0) return false;
    // Positions past the end are accepted; they show up later as short reads.
    pos_ = at;
    atEnd_ = false;
    return true;
}

std::size_t CheckedReader::fill(std::int64_t at, void* dst, std::size_t n, std::size_t need) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < n) {
        const ssize_t k = ::pread(fd_, static_cast<char*>(dst) + done, n - done, off_t(at) + off_t(done));
        ++diskReads_;
        if (k > 0) {
            done += std::size_t(k);
            fromDisk_ += std::uint64_t(k);
            // A window read past what was asked stops at a short read: the
            // disk may fail a block nobody asked for.
            if (done >= need) break;
            continue;
        }
        // An interrupted read is retried; any other failure or zero-byte read ends the loop with
        // what was read.
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && failedRead_ == 0) failedRead_ = errno;
        break;
    }
    return done;
}

std::size_t CheckedReader::read(void* dst, std::size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const std::int64_t inWindow = pos_ - windowAt_;
        // For example, a window at 1000 holding 500 bytes with pos_ at 1200 copies up to 300 bytes
        // from it.
        if (inWindow >= 0 && inWindow < std::int64_t(window_.size())) {
            const std::size_t k = std::min(n - done, window_.size() - std::size_t(inWindow));
            std::memcpy(out + done, window_.data() + inWindow, k);
            done += k;
            pos_ += std::int64_t(k);
            continue;
        }
        if (n - done >= kWindow) {
            // A large read goes straight to the caller's buffer.
            const std::size_t k = fill(pos_, out + done, n - done, n - done);
            done += k;
            pos_ += std::int64_t(k);
            break;
        }
        window_.resize(kWindow);
        windowAt_ = pos_;
        // The window shrinks to the bytes actually read; empty means end of file or a failed read.
        window_.resize(fill(pos_, window_.data(), kWindow, n - done));
        if (window_.empty()) break;
    }
    atEnd_ = done < n;
    return done;
}

int CheckedReader::getSlow() {
    unsigned char c;
    return read(&c, 1) == 1 ? int(c) : -1;
}

bool CheckedReader::readAt(std::int64_t at, void* dst, std::size_t n) {
    if (at < 0) return false;
    // The window may still be refilled, but the sequential position and end flag come back
    // unchanged.
    const std::int64_t was = pos_;
    const bool wasAtEnd = atEnd_;
    pos_ = at;
    const bool whole = read(dst, n) == n;
    pos_ = was;
    atEnd_ = wasAtEnd;
    return whole;
}

}  // namespace orv::imaging::codec
