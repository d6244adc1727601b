// A camera session that paused the desktop's camera monitor leaves it paused
// through the quit hooks (the catalog is written first) and resumed after.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/camera/PtpDaemon.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/support/FakeMonitor.h"

using namespace orv;

TEST(CameraMonitorAtQuit, ResumedAfterTheQuitHooks) {
    test::BridgeFixture f;
    test::MonitorBinary bin("orv-test-camera-volume-monitor-q" + std::to_string(::getpid()));
    test::FakeMonitor monitor(bin);
    auto& daemon = platform::camera::PtpDaemon::shared();
    daemon.setOptions({bin.name(), f.home.root() / "camara-pausada.json"});
    daemon.freeze();
    ASSERT_TRUE(monitor.waitStopped());

    char stateDuringHooks = '?';
    f.bridge->addQuitHook([&](bridge::AppBridge&) { stateDuringHooks = monitor.state(); });
    f.bridge->runStartup();
    f.bridge->runQuit();
    EXPECT_EQ(stateDuringHooks, 'T');
    EXPECT_TRUE(monitor.continuedNow());
    EXPECT_FALSE(daemon.ptpFrozen());
    daemon.setOptions({});
}
