#pragma once
// The one way to write a file of the catalog, a store, the preferences or a
// cache: a temporary file created 0600 in the same folder, written, flushed,
// renamed into place. A reader never sees half a file. Files are read only
// when they are regular files (RegularFile).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

struct WriteResult {
    bool ok = false;
    std::string error;  // strerror text of the failing step when !ok
    int errnum = 0;     // errno of the failing step (ENOSPC: the disk is full)
    bool declined = false;  // the writer's gate kept the target as it was
    explicit operator bool() const { return ok; }
};

// Writes `bytes` to `target` atomically (mode 0600, fsync before rename).
WriteResult writeFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// Puts the finished temporary file in place by calling `rename` (true when
// it did), or declines by not calling it: a writer whose reason to replace
// the target must still hold when the file lands decides and renames under
// its own lock.
using RenameGate = std::function<void(const std::function<bool()>& rename)>;
// writeFileAtomic with the rename left to `gate`. Declined: the temporary
// file is removed, the target left as it was, and `declined` set.
WriteResult writeFileAtomicThrough(const std::filesystem::path& target, std::string_view bytes,
                                   const RenameGate& gate);

// The same for a file the user keeps (an export, a sheet, a composed
// picture): written the same way but readable by others (0644) once in place.
WriteResult writeSharedFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// The same for files of a cache (preview and viewer images, emptied at each
// launch and made again on demand): renamed into place whole, but without
// the two flushes to the disk, which cost more than the render on a busy disk.
WriteResult writeCacheFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// Writes all of `bytes` to an open descriptor, retrying short writes and
// interruptions; false (errno set) when a write fails.
bool writeAll(int fd, std::string_view bytes);

// Copies the rest of the open file `in` (`size` bytes as it stood when
// opened; what is appended meanwhile comes along) to `out`: in the kernel,
// or as a clone, where the two file systems allow it, by plain reads and
// writes where they do not (another file system, an older kernel). False
// (errno set) when a read or a write fails.
bool copyFileContent(int in, int out, long long size);

// A file opened for reading only when it is a regular file. It is opened
// without blocking (a FIFO would wait for a writer for good, a terminal for
// input), the opened descriptor is checked (the name may be replaced in
// between), and reads then block as usual. A folder, FIFO, device or socket
// is refused with errno EINVAL and reads as "cannot be opened"; so does any
// file that open() refuses (errno as it gave).
class RegularFile {
public:
    explicit RegularFile(const std::filesystem::path& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the descriptor over (the caller closes it); -1 when none.
    int release();
    // A name of this very opened file for a library that only opens names
    // ("/proc/self/fd/N"): it reaches the checked file whatever the original
    // name names now. Valid while this object holds the descriptor.
    std::string descriptorPath() const;

private:
    int fd_ = -1;
};

// A regular file (see RegularFile) as a stdio stream ("rb"); null otherwise.
using StreamPtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
StreamPtr openRegularStream(const std::filesystem::path& path);

// Reads a whole regular file (see RegularFile); none when it cannot be
// opened or read, errno saying why (a read the disk failed: EIO, ENOTCONN).
std::optional<std::string> readFile(const std::filesystem::path& path);

// The real path of `path` when it names an existing regular file strictly
// inside `dir` (both resolved with realpath); none otherwise. The check for
// files a record names that only ours may be deleted or served.
std::optional<std::filesystem::path> regularFileInside(const std::filesystem::path& dir, std::string_view path);

// Moves a file that failed to load out of the way as "<name>.<suffix>", so it
// is never overwritten by what is left in memory. Falls back to a copy when the
// rename fails. Returns the new path, or none when neither worked.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& path,
                                              const std::string& suffix);

// Keeps the bytes of a file that failed to load as "<name>.<suffix>" without
// taking the file away: a second name for the same file (a copy where the
// folder allows no hard links), made durable before this returns. The file
// can then be replaced whole, and no moment passes without it under its own
// name. Never replaces an existing file; none when neither way worked.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& path,
                                               const std::string& suffix);

}  // namespace orv::platform
