#pragma once
// Says which originals are missing, for the listing, without letting one slow
// or vanished volume hold the listing up: each volume (mount point) is first
// asked once, on a thread of its own, under a deadline; a volume that does
// not answer in time counts as unmounted and all its originals as missing.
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

// The mount point that holds `path`, by the longest matching mount point of
// this process's mount table (read at each call; "/" when none matches).
std::string mountPointOf(const std::string& path, const std::vector<std::string>& mountPoints);
std::vector<std::string> currentMountPoints();

}  // namespace orv::library
