#pragma once
// Keeps a second process from writing the same catalog. The lock is an flock
// on a file in the data folder: the kernel drops it when its process ends, so
// a lock left by a crash is taken over at once. Where the file system cannot
// lock, the process id written in the file decides (stale when that process
// is gone).
#include <filesystem>
#include <string>

namespace orv::library {

class DataFolderLock {
public:
    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // True when this process now holds the lock of `dir` (or already did).
    bool acquire(const std::filesystem::path& dir);
    bool held() const { return fd_ >= 0; }
    // Why the last acquire failed.
    const std::string& error() const { return error_; }
    void release();

    static constexpr const char* kFileName = "catalog.lock";

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace orv::library
