#pragma once
// Says which originals are missing, for the listing, without letting one slow
// or vanished volume hold the listing up: each volume (mount point) is first
// asked once, on a thread of its own; a volume that may stall (network,
// removable) and does not answer within a deadline counts as unmounted and
// all its originals as missing. A local disk is waited for.
// The originals of the volumes that answered are then checked on all cores.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

struct OriginalsProbeOptions {
    // Whether a file exists; may block on a slow volume. Empty: stat(2).
    std::function<bool(const std::string& path)> exists;
    // The mount point that holds `path`. Empty: from /proc/self/mountinfo.
    std::function<std::string(const std::string& path)> volumeOf;
    // Whether the volume at this mount point may fail to answer at all (a
    // network share, a removable drive). Only those are held to the
    // deadline: a local disk always answers, and a busy machine must not
    // make its originals look missing. Empty: from the mount table.
    std::function<bool(const std::string& volume)> mayStall;
    std::chrono::milliseconds volumeDeadline{1500};
};

class OriginalsProbe {
public:
    using Options = OriginalsProbeOptions;
    explicit OriginalsProbe(Options options = {});
    // missing[i] is true when no file exists at paths[i].
    std::vector<bool> missing(const std::vector<std::string_view>& paths) const;

    // One question to one volume; shared with its thread, which may outlive
    // the call that started it when the volume never answers.
    struct VolumeCheck {
        std::chrono::steady_clock::time_point started;
        bool done = false;
        bool reachable = false;
    };
    // The checks under way, by volume: a concurrent call joins one instead
    // of counting its volume as unreachable, and a volume stuck from an
    // earlier call gets no second thread.
    struct InFlight {
        std::mutex m;
        std::condition_variable answered;
        std::unordered_map<std::string, std::shared_ptr<VolumeCheck>> volumes;
    };

private:
    Options opt_;
    std::shared_ptr<InFlight> stuck_;
};

// One line of this process's mount table.
struct Mount {
    std::string point;
    std::string fsType;
};
std::vector<Mount> currentMounts();
// The mount point that holds `path`: the longest matching one ("/" when none
// matches).
std::string mountPointOf(const std::string& path, const std::vector<Mount>& mounts);
// Whether a mount of this file system type at this point may stop answering:
// network and user-space file systems, and drives mounted for removal.
bool mountMayStall(const std::string& mountPoint, const std::string& fsType);
// The same for the mount at this point in `mounts` (true when it is not there).
bool mountMayStall(const std::string& mountPoint, const std::vector<Mount>& mounts);

}  // namespace orv::library
