// The application at launch resumes the desktop's camera monitor that a
// crashed earlier run left paused, before the page runs, and logs it.
#include "platform/camera/PtpDaemon.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/gui/AppRun.h"
#include "tests/support/FakeMonitor.h"

namespace orv::test::gui {
namespace {

class CameraMonitorWindow : public AppRun {};

TEST_F(CameraMonitorWindow, LaunchResumesAMonitorACrashedRunLeftPaused) {
    using platform::camera::ownProcessStart;
    namespace bj = boost::json;
    MonitorBinary bin("orv-test-camera-volume-monitor-w" + std::to_string(::getpid()));
    FakeMonitor monitor(bin);
    ::kill(monitor.pid(), SIGSTOP);
    ASSERT_TRUE(monitor.waitStopped());
    // Written by a run whose id now belongs to no process that started then.
    const fs::path record = platform::stateDir() / "camara-pausada.json";
    const bj::object leftover{
        {"owner", bj::object{{"pid", ::getpid()}, {"start", ownProcessStart(::getpid()) + 1}}},
        {"paused", bj::array{bj::object{{"pid", monitor.pid()}, {"start", ownProcessStart(monitor.pid())}}}}};
    ASSERT_TRUE(platform::writeFileAtomic(record, *json::write(leftover)));

    const pid_t pid = start("orvAction('bootSplashDone').then(function () { result('listo'); });");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("RESULT listo"));
    EXPECT_TRUE(monitor.continuedNow());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(logHas("reanudado el monitor"));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(finish(pid), 0);
}

}  // namespace
}  // namespace orv::test::gui
