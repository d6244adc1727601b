#pragma once
// The desktop's camera monitor (gvfs-gphoto2-volume-monitor) claims a body
// as soon as it appears and shows a reset camera again for the desktop to
// remount; while the Sony session talks to a body the monitor is paused with
// SIGSTOP and resumed with SIGCONT afterwards. Only processes we recorded,
// of this user, whose start time still matches, are ever signalled (a name
// alone would reach every user's monitor, and a recycled id a stranger). The
// ids are kept in `gPtpPidBuf` (read by the crash handlers without
// allocating) and in `$XDG_STATE_HOME/Orvane/camara-pausada.json`, so a
// launch after a crash resumes what the crashed run paused.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orv::platform::camera {

inline constexpr int kPtpSlots = 8;

// Ids of the paused monitor; a slot holding 0 (or less) is free. Written on
// the main thread, read by the crash handlers.
extern std::atomic<std::int32_t> gPtpPidBuf[kPtpSlots];
// The start time (clock ticks since boot, field 22 of /proc/<pid>/stat) of
// the process in the slot of the same number, so that an id the system gave
// to another process since is never signalled.
extern std::atomic<std::uint64_t> gPtpStartBuf[kPtpSlots];

// One process as /proc shows it: its id and when it started.
struct ProcessStamp {
    std::int32_t pid = 0;
    std::uint64_t start = 0;
    bool operator==(const ProcessStamp&) const = default;
};

// The start time of `pid` when it is a live process of this user; 0 when it
// is gone, another user's, or unreadable. Uses only system calls and no
// allocation, so the crash handlers can call it.
std::uint64_t ownProcessStart(std::int32_t pid) noexcept;

class PtpDaemon {
public:
    struct Options {
        // Base name of the monitor's executable.
        std::string exeName = "gvfs-gphoto2-volume-monitor";
        // Where the record of paused ids survives a crash; empty: the state
        // folder's "camara-pausada.json".
        std::filesystem::path stateFile;
    };

    static PtpDaemon& shared();
    PtpDaemon() = default;
    explicit PtpDaemon(Options options) : options_(std::move(options)) {}
    // Tests point the shared instance at their own monitor and folder.
    void setOptions(Options options);

    // This user's processes running the monitor's executable, from /proc, in
    // ascending id order.
    std::vector<std::int32_t> ptpPids() const;
    // Records the current ids (slots, start times, the state file) and pauses them.
    void freeze();
    // Resumes the recorded ids that still are the processes we paused, then
    // clears the slots and the state file.
    void thawPtp();
    bool ptpFrozen() const { return frozen_.load(); }
    // At launch: resumes the ids a crashed earlier run left paused (start
    // times must still match), then deletes the state file. A file whose
    // writer is still running is left to it.
    void resumeLeftover();

    std::filesystem::path stateFile() const;

private:
    // Sends `sig` to every recorded slot whose process is still the one recorded.
    void signalPtp(int sig) const;
    std::vector<ProcessStamp> monitorProcesses() const;
    // Deletes the record this instance wrote (a file of another run stays).
    void forgetStateFile(const std::filesystem::path& file);

    mutable std::mutex mu_;  // options, and freeze/thaw against each other
    Options options_;
    std::atomic<bool> frozen_{false};
    bool wroteState_ = false;
};

// Clears the slots and installs handlers for SIGSEGV, SIGABRT, SIGBUS, SIGILL
// and SIGTRAP that send SIGCONT to every recorded id (still the process we
// paused), restore the default action and raise the signal again.
void orvInstallCrashThaw();

// The launch's part, for the application and the tools alike: resume what a
// crashed run left paused, resume and forget this run's record, install the
// crash handlers.
void resumeMonitorAtLaunch();

}  // namespace orv::platform::camera
