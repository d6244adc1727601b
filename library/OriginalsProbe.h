#pragma once
// Says which originals are there, for the listing, the relinking, the trash
// and the save rule, without letting one slow or vanished volume hold any of
// them up: each volume (mount point) is first asked once, on a thread of its
// own; a volume that may stall (network, removable) and does not answer
// within a deadline does not answer at all. The files of a volume that may
// stall are then asked on threads of their own too, and the volume is given
// up when no answer about them comes within the deadline: a share whose root
// answers from a cache while its files hang holds nobody beyond the bound.
// A local disk is waited for, and its originals are checked on all cores.
// A path that is itself a mount point (a share's or a disk's root) lies on
// the volume mounted there, never on the disk that holds its folder.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

struct OriginalsProbeOptions {
    // Whether a file exists; may block on a slow volume. Empty: stat(2),
    // which also gives each file's device and inode.
    std::function<bool(const std::string& path)> exists;
    // The mount point that holds `path`. Empty: from /proc/self/mountinfo.
    std::function<std::string(const std::string& path)> volumeOf;
    // Whether the volume at this mount point may fail to answer at all (a
    // network share, a removable drive). Only those are held to the
    // deadline: a local disk always answers, and a busy machine must not
    // make its originals look missing. Empty: from the mount table.
    std::function<bool(const std::string& volume)> mayStall;
    // The longest wait on a volume that may stall: for its mount point, and
    // then between two answers about its files.
    std::chrono::milliseconds volumeDeadline{1500};
};

// What was learnt of one path.
struct OriginalState {
    enum class Answer : unsigned char {
        unanswered,  // its volume did not answer in time: it may or may not be there
        absent,      // no file there
        present,
    };
    Answer answer = Answer::unanswered;
    std::uint64_t device = 0, inode = 0;  // of a present file; 0 when a test's `exists` stands in
    std::uint32_t volume = 0;             // index into ProbeAnswer::volumes
};
struct ProbeVolume {
    std::string point;
    std::uint64_t device = 0;  // from the mount table; 0 when not known
    bool mayStall = false;     // held to the deadline (see mountMayStall)
};
struct ProbeAnswer {
    std::vector<OriginalState> states;  // one per path asked, in order
    std::vector<ProbeVolume> volumes;
};

class OriginalsProbe {
public:
    using Options = OriginalsProbeOptions;
    explicit OriginalsProbe(Options options = {});
    // What is known of each path, each volume waited for within its bound.
    ProbeAnswer check(const std::vector<std::string_view>& paths) const;
    // missing[i] is true when no file is known at paths[i]: a file on a
    // volume that did not answer counts as missing here, as on an unmounted
    // one. Whoever tells the photographer a file is gone asks check() and
    // tells `absent` from `unanswered`.
    std::vector<bool> missing(const std::vector<std::string_view>& paths) const;

    // Runs `work`, which reads the file at `path`, that a check found present
    // on `volume`, so that the volume stopping mid-way holds the caller no
    // longer than the probe's bound. On a local disk it runs here. On a
    // volume that may stall it runs on a thread of its own (known to the
    // quit for as long as it runs), and the caller waits for it only while
    // the probe still finds the file, asked again each time a deadline
    // passes without an end: a slow share that answers is waited for, a
    // silent one is given up. True once `work` has returned (an exception
    // it threw is thrown here); false when given up, and then `work` ends
    // whenever the volume answers, so it must own all it uses.
    bool runWhileAnswering(const std::string& path, const ProbeVolume& volume, std::function<void()> work) const;

    // The same for work on several files at once (the photos a sheet
    // reads, the folder an export writes into): the wait is given up once
    // one of `paths` is found on a volume that does not answer and
    // `giveUp` agrees; it may refuse when the work has claimed its result
    // and no longer waits on those volumes, and the wait goes on. Runs here
    // when none of `paths` lies on a volume that may stall.
    struct WorkRun {
        bool ended = true;          // `work` returned (what it threw is thrown here)
        std::size_t silentPath = 0; // when given up: the first of `paths` that did not answer
    };
    WorkRun runWhileAnswering(const std::vector<std::string>& paths, std::function<void()> work,
                              const std::function<bool()>& giveUp) const;

    // Called by a question each time its volume answered it one thing (a
    // name looked up, an entry of a folder walked, a file made).
    using Answered = std::function<void()>;
    // Runs `question`, which asks the volume `volume` one thing after
    // another, saying `answered()` after each answer. On a local disk it runs
    // here. On a volume that may stall it runs on a thread of its own, and
    // the caller waits as long as some answer comes within each deadline:
    // progress, not a second look at a path, tells a share that answers
    // from a silent one, since a share's root (and whatever else the
    // kernel's attribute cache holds) still answers while the files below
    // it hang. A question that says nothing has one deadline to end. True
    // once `question` has returned (an exception it threw is thrown here);
    // false when given up: `question` then ends whenever the volume answers
    // (it must own all it uses), and until then every check counts the
    // volume as one that does not answer, so later questions are not held
    // up by it again.
    bool runWhileProgressing(const ProbeVolume& volume, std::function<void(const Answered& answered)> question) const;

    // The volume that holds the file at `path`, as a check finds it (links
    // on local disks followed, nothing on a volume that may stall asked), so
    // work that will read the file can wait its turn behind that volume.
    // Never blocks on a volume that may stall.
    ProbeVolume volumeOf(const std::string& path) const;

    // One question to one volume; shared with its thread, which may outlive
    // the call that started it when the volume never answers.
    struct VolumeCheck {
        std::chrono::steady_clock::time_point started;
        bool done = false;
        bool reachable = false;
    };
    struct FileChecks;
    // The checks under way, by volume: a concurrent call joins one instead
    // of counting its volume as unreachable, and a volume stuck from an
    // earlier call gets no second thread.
    struct InFlight {
        std::mutex m;
        std::condition_variable answered;
        std::unordered_map<std::string, std::shared_ptr<VolumeCheck>> volumes;
        // Volumes given up while a question about one of their files still
        // holds a thread: they do not answer until it returns.
        std::unordered_map<std::string, std::shared_ptr<FileChecks>> stuckFiles;
    };

private:
    Options opt_;
    std::shared_ptr<InFlight> stuck_;
};

// The files of some paths as a probe found them, to tell whether another
// file is one of them: the same device and inode, or perhaps one of them
// when it lies on a volume (or is itself on one) that did not answer for
// some of them, where no file can be told from another.
class ProbedFiles {
public:
    ProbedFiles() = default;
    ProbedFiles(const std::vector<std::string_view>& paths, const ProbeAnswer& answer);
    enum class Match { none, same, perhaps };
    // `state` and `volume`: what the probe answered for the file asked about.
    Match match(std::string_view path, const OriginalState& state, const ProbeVolume& volume) const;

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids_;  // sorted
    std::unordered_set<std::string> unansweredPaths_;           // lexically normal
    std::vector<ProbeVolume> unansweredVolumes_;
    bool any_ = false;  // some path was asked about
};

// One line of this process's mount table.
struct Mount {
    std::string point;
    std::string fsType;
    std::uint64_t device = 0;  // as stat(2) gives it for files there
};
std::vector<Mount> currentMounts();
// The mount point that holds `path`: the longest matching one ("/" when none
// matches).
std::string mountPointOf(const std::string& path, const std::vector<Mount>& mounts);
// Whether a mount of this file system type at this point may stop answering:
// network and cluster file systems, a virtual machine's shares of its host
// (virtiofs, vboxsf, vmhgfs, prl_fs, drvfs, 9p), user-space file systems
// (fuse, fuse.*, fuseblk), automount points, and anything mounted under
// /media, /run/media or /mnt (drives mounted for removal; a local disk
// there is held to the deadline too, which only costs a wait it never needs).
bool mountMayStall(const std::string& mountPoint, const std::string& fsType);
// The same for the mount at this point in `mounts` (true when it is not there).
bool mountMayStall(const std::string& mountPoint, const std::vector<Mount>& mounts);

}  // namespace orv::library
