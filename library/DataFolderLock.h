#pragma once
// Keeps a second process from writing the same catalog. The lock is an flock
// on a file in the data folder: the kernel drops it when its process ends, so
// a lock left by a crash is taken over at once. Where the file system cannot
// lock, the process id written in the file decides (stale when that process
// is gone).
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::library {

class DataFolderLock {
public:
    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // True when this process now holds the lock of `dir` (or already did).
    bool acquire(const std::filesystem::path& dir);
    bool held() const { return fd_.load() >= 0; }
    // Why the last acquire failed, in Spanish and in English.
    const std::string& error() const { return error_; }
    const std::string& errorEnglish() const { return errorEnglish_; }
    // The last acquire failed for the lock file itself (a link, a folder, a
    // second name of another file, a file or folder that may not be
    // written), not because another copy holds it: no wait makes it ours.
    bool unusable() const { return unusable_; }
    // The process that held the lock at the last failed acquire (0: unknown).
    int holder() const { return holder_; }
    void release();

    // Whether process `pid` is ending: its main thread has ended (it quit,
    // or was killed) while a thread of it lingers, as one a share holds
    // inside a read does until the share answers. Such a process writes
    // nothing any more, though its files stay open.
    static bool processIsEnding(int pid);

    static constexpr const char* kFileName = "catalog.lock";

private:
    std::atomic<int> fd_{-1};  // read by any thread (held), changed on one at a time
    bool refuse(const std::filesystem::path& file, std::string_view reason, std::string_view detail = {});

    int holder_ = 0;
    bool unusable_ = false;
    std::string error_, errorEnglish_;
};

}  // namespace orv::library
