// The camera session pauses the desktop's camera monitor on its own queue
// while the page's disconnect (main thread) resumes it, and the crash
// handlers read the record at any moment: pauses and resumes from two
// threads, with a reader of the record beside them, leave the monitor
// running and the record empty once the last resume is done.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/camera/PtpDaemon.h"
#include "tests/support/FakeMonitor.h"
#include "tests/support/TempHome.h"

using namespace orv;
namespace cam = platform::camera;

TEST(CameraMonitorThreads, PausesAndResumesFromTwoThreads) {
    test::TempHome home;
    test::MonitorBinary bin("orv-test-camera-volume-monitor-t" + std::to_string(::getpid()));
    test::FakeMonitor monitor(bin);
    cam::PtpDaemon daemon({bin.name(), home.root() / "state" / "camara-pausada.json"});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // What a crash handler does: plain loads of the slots.
        while (!done)
            for (int i = 0; i < cam::kPtpSlots; ++i)
                if (const auto pid = cam::gPtpPidBuf[i].load(); pid > 0) {
                    EXPECT_EQ(pid, monitor.pid());
                }
    });
    std::thread session([&] {
        for (int i = 0; i < 40; ++i) daemon.freeze();
    });
    for (int i = 0; i < 40; ++i) daemon.thawPtp();
    session.join();
    daemon.thawPtp();
    done = true;
    reader.join();
    EXPECT_FALSE(daemon.ptpFrozen());
    for (auto& slot : cam::gPtpPidBuf) EXPECT_EQ(slot.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(daemon.stateFile()));
    EXPECT_NE(monitor.state(), 'T');
}
