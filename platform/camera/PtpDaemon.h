#pragma once
// The desktop's camera monitor (gvfs-gphoto2-volume-monitor) claims a body
// as soon as it appears and shows a reset camera again for the desktop to
// remount; while the Sony session talks to a body the monitor is paused with
// SIGSTOP and resumed with SIGCONT afterwards. Only processes we recorded,
// of this user, whose start time still matches, are ever signalled. The ids
// are kept in `gPtpPidBuf` (read by the crash handlers without allocating)
// and in `$XDG_STATE_HOME/Orvane/camara-pausada.json`, so a launch after a
// crash resumes what the crashed run paused.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform::camera {

inline constexpr int kPtpSlots = 8;

// Ids of the paused monitor; a slot holding 0 (or less) is free. Written on
// the main thread, read by the crash handlers.
extern std::atomic<std::int32_t> gPtpPidBuf[kPtpSlots];

class PtpDaemon {
public:
    static PtpDaemon& shared();

    // This user's processes running the monitor's executable, from /proc.
    std::vector<std::int32_t> ptpPids() const;
    // Records the current ids (slots, start times, the state file) and pauses them.
    void freeze();
    // Resumes the recorded ids that still are the processes we paused, then
    // clears the slots and the state file.
    void thawPtp();
    bool ptpFrozen() const { return frozen_.load(); }
    // At launch: resumes the ids a crashed earlier run left paused (start
    // times must still match), then deletes the state file.
    void resumeLeftover();

private:
    std::atomic<bool> frozen_{false};
};

// Clears the slots and installs handlers for SIGSEGV, SIGABRT, SIGBUS, SIGILL
// and SIGTRAP that send SIGCONT to every recorded id, restore the default
// action and raise the signal again.
void orvInstallCrashThaw();

}  // namespace orv::platform::camera
