// A launch while another copy holds the instance lock says what that copy is
// doing, in the chosen language, and starts as soon as the lock is free:
// "closing" while a copy is writing its catalog on the way out, "already
// open" while a copy is simply open (in another session, where the session
// bus cannot hand the launch over), the words following the other copy as
// it goes from open to closing.
#include <sys/file.h>

#include "platform/lang.h"
#include "tests/gui/AppRun.h"

namespace orv::test::gui {
namespace {

class InstanceWaitWindow : public AppRun, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        AppRun::SetUp();
        lang_ = GetParam();
        const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane";
        fs::create_directories(config);
        writeFile(config / "preferences.json", R"({"orv_lang":")" + lang_ + R"("})");
        dataDir_ = fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane";
        fs::create_directories(dataDir_);
    }
    // The words the waiting launch said, as its log holds them.
    std::string said(const char* spanish) const {
        return "INSTANCIA: " + (lang_ == "en" ? platform::orvNativeEN().at(spanish) : std::string(spanish));
    }
    // Holds the lock as a copy does, having written `state` into it.
    int holdLock(const std::string& state) {
        const int fd = ::open((dataDir_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return -1;
        writeState(fd, state);
        return fd;
    }
    static void writeState(int fd, const std::string& state) {
        const std::string text = state + "\n/opt/Orvane/orvane\n";
        EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
        EXPECT_EQ(::ftruncate(fd, off_t(text.size())), 0);
    }
    std::string lang_;
    fs::path dataDir_;
};

constexpr const char* kClosing = "Orvane se está cerrando…";
constexpr const char* kOpen = "Ya hay otra copia abierta con este catálogo";

// A copy on its way out: the launch says it is closing, never that it is
// open, and starts once the copy is gone.
TEST_P(InstanceWaitWindow, WaitsForTheQuittingCopyThenStarts) {
    const int fd = holdLock("cerrando");
    ASSERT_GE(fd, 0);
    pid_t pid = start("result('arrancada');");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog(said(kClosing))) << log();
    // While the lock is held the new copy neither starts nor leaves.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(logHas("RESULT arrancada"));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the launch gave up instead of waiting";
    EXPECT_FALSE(logHas(said(kOpen))) << log();
    screenshot("instance-wait-closing-" + lang_);
    ::close(fd);  // the earlier copy ends
    EXPECT_TRUE(waitForLog("RESULT arrancada")) << log();
}

// A copy that is simply open, in another session: the launch says so at
// once; when that copy quits, the words turn to its closing only if the
// launch sees it closing, and the launch starts once it is gone.
TEST_P(InstanceWaitWindow, SaysTheOtherCopyIsOpenThenStartsWhenItQuits) {
    ASSERT_GT(startSessionBus(), 0);
    pid_t first = start("orvAction('bootSplashDone'); result('primera');");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitForLog("RESULT primera")) << log();
    ASSERT_GT(startSessionBus(), 0);  // the second session, its own bus
    pid_t second = start("result('segunda');");
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitForLog(said(kOpen))) << log();
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(logHas(said(kClosing))) << "the open copy was said to be closing\n" << log();
    EXPECT_FALSE(logHas("RESULT segunda"));
    screenshot("instance-wait-open-" + lang_);
    kill(first, SIGTERM);
    EXPECT_EQ(finish(first), 0) << log();
    EXPECT_TRUE(waitForLog("RESULT segunda")) << log();
    // The copy now open says so in the lock, and says it is closing once its
    // quit has begun, naming itself both times.
    const fs::path self = fs::canonical(orv::test::inBuildTree(ORV_APP_BINARY));
    EXPECT_EQ(readFile(dataDir_ / "instance.lock"), "abierta\n" + self.string() + "\n");
    kill(second, SIGTERM);
    EXPECT_EQ(finish(second), 0) << log();
    EXPECT_EQ(readFile(dataDir_ / "instance.lock"), "cerrando\n" + self.string() + "\n");
}

// The words follow the holder: open, then closing as its quit begins.
TEST_P(InstanceWaitWindow, TheWordsFollowTheOtherCopyFromOpenToClosing) {
    const int fd = holdLock("abierta");
    ASSERT_GE(fd, 0);
    pid_t pid = start("result('arrancada');");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog(said(kOpen))) << log();
    writeState(fd, "cerrando");
    ASSERT_TRUE(waitForLog(said(kClosing))) << log();
    ::close(fd);
    EXPECT_TRUE(waitForLog("RESULT arrancada")) << log();
}

INSTANTIATE_TEST_SUITE_P(Languages, InstanceWaitWindow, ::testing::Values("en", "es"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace orv::test::gui
