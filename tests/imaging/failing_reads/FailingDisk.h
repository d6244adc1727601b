#pragma once
// A disk that fails the reads of one file over a range of its bytes, as a
// bad sector, a share gone or a USB disk pulled mid-read do: a read that
// starts before the range gives only the bytes up to it (a short read), one
// that starts inside it fails with EIO. Only the moment is made up: the
// program's own reads, and every library's below it, go to the real file.
//
// The test program itself defines read() and pread(), so every library it
// loads (libtiff, libpng's source, libheif's streams) reads through them;
// they pass everything else straight on.
#include <cstdint>
#include <filesystem>

namespace orv::test {

class FailingDisk {
public:
    // Reads of `file` that reach bytes [from, to) fail while this lives.
    FailingDisk(const std::filesystem::path& file, std::uint64_t from, std::uint64_t to);
    ~FailingDisk();
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    // Reads failed so far: the moment was reached.
    int failedReads() const;
};

}  // namespace orv::test
