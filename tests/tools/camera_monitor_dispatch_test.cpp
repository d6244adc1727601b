// orv-dispatch at launch resumes the camera monitor that a crashed run left
// paused, as the application does, and deletes the record.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "platform/camera/PtpDaemon.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/support/FakeMonitor.h"
#include "tests/support/TempHome.h"
#include "tests/tools/DispatchProcess.h"

using namespace orv;
using platform::camera::ownProcessStart;
namespace bj = boost::json;

TEST(DispatchCameraMonitor, LaunchResumesTheMonitorACrashedRunLeftPaused) {
    test::TempHome home;
    test::MonitorBinary bin("orv-test-camera-volume-monitor-d" + std::to_string(::getpid()));
    test::FakeMonitor monitor(bin);
    ::kill(monitor.pid(), SIGSTOP);
    ASSERT_TRUE(monitor.waitStopped());
    const auto record = platform::stateDir() / "camara-pausada.json";
    // The crashed writer's id no longer names a process that started then.
    const bj::object leftover{
        {"owner", bj::object{{"pid", ::getpid()}, {"start", ownProcessStart(::getpid()) + 1}}},
        {"paused", bj::array{bj::object{{"pid", monitor.pid()}, {"start", ownProcessStart(monitor.pid())}}}}};
    ASSERT_TRUE(platform::writeFileAtomic(record, *json::write(leftover)));

    test::Dispatch d;
    d.closeInput();
    ASSERT_EQ(d.waitExit(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(monitor.continuedNow());
    EXPECT_FALSE(std::filesystem::exists(record));
}
