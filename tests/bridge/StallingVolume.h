#pragma once
// A network share of the tests' own that stops answering on demand: a FUSE
// file system, mounted in the process, that shows the files of a folder on
// the local disk. Stalled, its requests wait until released, as a NAS whose
// server has gone quiet; with `Stall::files` the root still answers (as a
// share answers from its cache) while every file inside hangs.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct fuse;

namespace orv::test {

class StallingVolume {
public:
    enum class Stall { none, files, everything };

    // Mounts `backing` at `mountPoint` (both created when missing). When it
    // cannot be mounted (no /dev/fuse, no right to mount) `mounted()` is
    // false and `whyNot()` says why.
    StallingVolume(const std::filesystem::path& backing, const std::filesystem::path& mountPoint);
    ~StallingVolume();  // releases every stalled request, then unmounts
    StallingVolume(const StallingVolume&) = delete;
    StallingVolume& operator=(const StallingVolume&) = delete;

    // Whether this machine lets a test open /dev/fuse at all.
    static bool fuseOpens();

    bool mounted() const { return fuse_ != nullptr; }
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& mountPoint() const { return mountPoint_; }
    const std::filesystem::path& backing() const { return backing_; }

    void stall(Stall what);
    // Stalls as stall(what) from the first request for a path that holds
    // `name` on, that request included: the share stops at the very moment
    // the program first asks for that name, after every earlier question
    // was answered.
    void stallWhenAsked(std::string name, Stall what);
    void release();
    // Requests held by the stall since it began (the moment was reached).
    int held() const;

    // Runs `what` while the volume stalls, and answers whether it came back
    // within `limit`. Past the limit the stall is lifted, so a call that
    // waits on the volume without bound fails the test instead of hanging it.
    bool returnsWhileStalled(const std::function<void()>& what, std::chrono::seconds limit = std::chrono::seconds(30));

    // Called by the file system's threads.
    void waitIfStalled(const char* path);

private:
    std::filesystem::path backing_, mountPoint_;
    std::string whyNot_;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
    mutable std::mutex m_;
    std::condition_variable changed_;
    Stall stall_ = Stall::none;
    int held_ = 0;
    std::string armedName_;  // stallWhenAsked's name, until a request holds it
    Stall armed_ = Stall::none;
};

}  // namespace orv::test
