// A launch while an earlier copy still holds the instance lock (it is busy
// quitting) waits with a dialog and starts as soon as the lock is free.
#include <sys/file.h>

#include "tests/gui/AppRun.h"

namespace orv::test::gui {
namespace {

class InstanceWaitWindow : public AppRun {};

TEST_F(InstanceWaitWindow, WaitsForTheQuittingCopyThenStarts) {
    const fs::path dataDir = fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane";
    fs::create_directories(dataDir);
    const int fd = ::open((dataDir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // the "earlier copy"

    pid_t pid = start("result('arrancada');");
    ASSERT_GT(pid, 0);
    // While the lock is held the new copy neither starts nor leaves.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(logHas("RESULT arrancada"));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the launch gave up instead of waiting";
    screenshot("instance-wait-dialog");

    ::close(fd);  // the earlier copy ends
    EXPECT_TRUE(waitForLog("RESULT arrancada"));
}

}  // namespace
}  // namespace orv::test::gui
