#pragma once
// A network share of the tests' own that stops answering on demand: a FUSE
// file system, mounted in the process, that shows the files of a folder on
// the local disk and takes saves into it. Stalled, its requests wait until
// released, as a NAS whose server has gone quiet; with `Stall::files` the
// root still answers (as a share answers from its cache) while every file
// inside hangs.
//
// Two kinds (`ShareKind`). A plain share holds the program's request in its
// own handler. A stacked share is a second file system that passes every
// request on to a plain one mounted below it: when the one below stalls, the
// share the program asked has taken the request and its own thread waits in
// the kernel for the share below, as an NFS mount held hard, SMB, or sshfs
// does when its network drops. The program's thread then waits where no
// signal reaches it, and its process cannot end until the share answers.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>

struct fuse;

namespace orv::test {

enum class ShareKind { plain, stacked };

// Both kinds, for a test that runs on each, and their names for its output.
inline constexpr ShareKind kShareKinds[] = {ShareKind::plain, ShareKind::stacked};
inline const char* shareKindName(ShareKind kind) { return kind == ShareKind::plain ? "plain" : "stacked"; }
inline void PrintTo(ShareKind kind, std::ostream* out) { *out << shareKindName(kind); }

class StallingVolume {
public:
    enum class Stall { none, files, everything };

    // Mounts `backing` at `mountPoint` (both created when missing). When it
    // cannot be mounted (no /dev/fuse, no right to mount) `mounted()` is
    // false and `whyNot()` says why. A stacked share mounts the share below
    // it beside `mountPoint`, at a hidden name of its own; stalling and
    // releasing act on that one.
    StallingVolume(const std::filesystem::path& backing, const std::filesystem::path& mountPoint,
                   ShareKind kind = ShareKind::plain);
    ~StallingVolume();  // releases every stalled request, then unmounts
    StallingVolume(const StallingVolume&) = delete;
    StallingVolume& operator=(const StallingVolume&) = delete;

    // Whether this process may open /dev/fuse at all (tests skip without it).
    static bool usable();

    bool mounted() const { return fuse_ != nullptr; }
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& mountPoint() const { return mountPoint_; }
    const std::filesystem::path& backing() const { return backing_; }
    ShareKind kind() const { return below_ ? ShareKind::stacked : ShareKind::plain; }
    // Where the file system reads its files: the backing folder, or the
    // mount of the share below.
    const std::filesystem::path& source() const { return source_; }

    void stall(Stall what);
    // Stalls as stall(what) from the first request for a path that holds
    // `name` on, that request included: the share stops at the very moment
    // the program first asks for that name, after every earlier question
    // was answered.
    void stallWhenAsked(std::string name, Stall what);
    // The same from the first opening of a file that holds `name`: questions
    // about the file (whether it is there) are answered until a read of it
    // begins, which the stall then holds.
    void stallWhenOpened(std::string name, Stall what);
    void release();
    // Requests held by the stall since it began (the moment was reached).
    int held() const;

    // Runs `what` while the volume stalls, and answers whether it came back
    // within `limit`. Past the limit the stall is lifted, so a call that
    // waits on the volume without bound fails the test instead of hanging it.
    bool returnsWhileStalled(const std::function<void()>& what, std::chrono::seconds limit = std::chrono::seconds(30));

    // Called by the file system's threads; `opening` for a file's opening.
    void waitIfStalled(const char* path, bool opening = false);
    // A file the file system opened in its source for a caller, and its
    // closing when the caller is done with it.
    void opened(int fd);
    void closeOpened(int fd);

private:
    void mount();
    void guardBelow();


    std::filesystem::path backing_, mountPoint_, source_;
    std::unique_ptr<StallingVolume> below_;  // a stacked share's share below
    int belowGuard_ = -1;  // the process that ends the share below if this process is killed
    std::string whyNot_;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
    mutable std::mutex m_;
    std::condition_variable changed_;
    Stall stall_ = Stall::none;
    int held_ = 0;
    std::string armedName_;  // stallWhenAsked's name, until a request holds it
    Stall armed_ = Stall::none;
    bool armedOnOpen_ = false;  // stallWhenOpened's rather than stallWhenAsked's
    std::set<int> openFiles_;   // opened for callers and not yet released
};

}  // namespace orv::test

// In a test's body: mounts a StallingVolume as `var`, or skips the test
// where this process may not use FUSE.
#define ORV_STALLING_VOLUME(var, backing, mountPoint, ...)                                       \
    if (!::orv::test::StallingVolume::usable()) GTEST_SKIP() << "/dev/fuse cannot be opened here"; \
    ::orv::test::StallingVolume var((backing), (mountPoint) __VA_OPT__(, ) __VA_ARGS__);           \
    ASSERT_TRUE(var.mounted()) << var.whyNot()
