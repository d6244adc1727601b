#include "platform/camera/PtpDaemon.h"

namespace orv::platform::camera {

std::atomic<std::int32_t> gPtpPidBuf[kPtpSlots];

PtpDaemon& PtpDaemon::shared() {
    static PtpDaemon daemon;
    return daemon;
}

// The monitor is not paused yet: nothing is recorded, nothing signalled.
std::vector<std::int32_t> PtpDaemon::ptpPids() const { return {}; }
void PtpDaemon::freeze() { frozen_ = true; }
void PtpDaemon::thawPtp() {
    for (auto& slot : gPtpPidBuf) slot = 0;
    frozen_ = false;
}
void PtpDaemon::resumeLeftover() {}

void orvInstallCrashThaw() {
    for (auto& slot : gPtpPidBuf) slot = 0;
}

}  // namespace orv::platform::camera
