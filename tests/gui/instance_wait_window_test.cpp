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

// The same wait in English when English is the chosen language: the
// dialog's words, its button's too, come from the native string table.
class InstanceWaitLanguage : public InstanceWaitWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstanceWaitLanguage, TheWaitSpeaksTheChosenLanguage) {
    const std::string lang = GetParam();
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane";
    fs::create_directories(config);
    writeFile(config / "preferences.json", R"({"orv_lang":")" + lang + R"("})");
    const fs::path dataDir = fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane";
    fs::create_directories(dataDir);
    const int fd = ::open((dataDir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    pid_t pid = start("result('arrancada');");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(2s);
    screenshot("instance-wait-dialog-" + lang);
    ::close(fd);
    EXPECT_TRUE(waitForLog("RESULT arrancada"));
}

INSTANTIATE_TEST_SUITE_P(Languages, InstanceWaitLanguage, ::testing::Values("en", "es"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace orv::test::gui
