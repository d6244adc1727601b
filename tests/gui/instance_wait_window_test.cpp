// A launch while another copy holds the instance lock says what that copy is
// doing, in the chosen language, and starts as soon as the lock is free:
// "closing" while a copy is writing its catalog on the way out, "already
// open" while a copy is simply open (in another session, where the session
// bus cannot hand the launch over), the words following the other copy as
// it goes from open to closing. A lock file no copy can hold refuses the
// start in words and is never written through.
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/lang.h"
#include "tests/gui/AppRun.h"
#include "tests/support/CatalogLockHolderChild.h"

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

// The instance lock is free but the catalog is still held by a copy whose
// quit has ended (a thread of it inside a read of a stopped share keeps its
// process): the launch says in a window that it waits for that copy to let
// go of the catalog, and starts with the catalog its own once it does.
TEST_P(InstanceWaitWindow, SaysItWaitsForTheClosingCopyToLetGoOfTheCatalog) {
    constexpr const char* kCatalogWait = "Esperando a que la copia de Orvane que se está cerrando suelte el catálogo…";
    orv::test::LockHolder holder(dataDir_, true);
    pid_t pid = start("orvAction('saveCatalog').then(function (r) { result('guardado ' + r.saved); },"
                      " function (e) { result('guardado no: ' + e.message); });");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog(said(kCatalogWait))) << log();
    std::this_thread::sleep_for(1s);  // the dialog painted
    screenshot("catalog-wait-closing-" + lang_);
    EXPECT_FALSE(logHas("RESULT guardado"));
    holder.letGo();
    EXPECT_TRUE(waitForLog("RESULT guardado")) << log();
    EXPECT_TRUE(logHas("RESULT guardado true")) << "the catalog is this copy's own\n" << log();
}

// Sets or clears the immutable flag; false where the file system has none.
bool setImmutable(const fs::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A lock file no copy can hold: a link (to a file of the user's, or to
// nothing), a folder, a file that may not be written, a file with a second
// name. The launch says so, with the path and why, in the chosen language,
// writes and makes nothing through it and does not start; once the
// obstacle is gone it starts.
TEST_P(InstanceWaitWindow, ALockFileNoCopyCanHoldRefusesTheStartAndTouchesNothing) {
    const fs::path lock = dataDir_ / "instance.lock";
    const fs::path mine = work_ / "mis-notas.txt";
    const fs::path nowhere = work_ / "en-ninguna-parte.txt";
    const std::string notes = "notas de revelado\n";
    struct Case {
        const char* what;
        std::function<bool()> make;    // false: this file system cannot make it
        const char* reason;            // the native table's words for why
        std::string detail;            // after the reason, as the system says it
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"a link to a file of the user's", [&] { writeFile(mine, notes); fs::create_symlink(mine, lock); return true; },
         "es un enlace", "", [&] { fs::remove(lock); }},
        {"a dangling link", [&] { fs::create_symlink(nowhere, lock); return true; }, "es un enlace", "",
         [&] { fs::remove(lock); }},
        {"a folder", [&] { fs::create_directory(lock); return true; }, "es una carpeta", "",
         [&] { fs::remove(lock); }},
        {"an immutable file", [&] { writeFile(lock, notes); return setImmutable(lock, true); },
         "no se puede abrir para escribir", std::string(" (") + std::strerror(EPERM) + ")",
         [&] { setImmutable(lock, false); fs::remove(lock); }},
        {"a second name of a file of the user's", [&] { writeFile(mine, notes); fs::create_hard_link(mine, lock); return true; },
         "tiene otro nombre además de este", "", [&] { fs::remove(lock); }},
    };
    const auto inLanguage = [&](const std::string& spanish) {
        return lang_ == "en" ? platform::orvNativeEN().at(spanish) : spanish;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(lock, ec);  // left by the copy of the case before
        fs::remove(mine, ec);
        fs::remove(nowhere, ec);
        fs::remove(log_, ec);
        if (!c.make()) {
            std::printf("skipped %s: this file system cannot make it\n", c.what);
            c.undo();
            continue;
        }
        const auto before = fs::symlink_status(lock).type();
        pid_t pid = start("result('arrancada');");
        ASSERT_GT(pid, 0);
        std::string words = inLanguage("El archivo de bloqueo de Orvane no se puede usar, así que no arranca: {v}");
        words.replace(words.find("{v}"), 3, lock.string() + ": " + inLanguage(c.reason) + c.detail);
        const bool told = waitForLog("INSTANCIA: " + words);
        EXPECT_TRUE(told) << log();
        // Refused, not started beside another copy, and still waiting.
        EXPECT_FALSE(logHas("RESULT arrancada")) << log();
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the launch left instead of waiting";
        EXPECT_FALSE(logHas(said(kOpen))) << log();
        if (std::string(c.what) == "a folder") screenshot("instance-lock-unusable-" + lang_);
        // Nothing was written through it or made where it leads.
        EXPECT_EQ(fs::symlink_status(lock).type(), before);
        if (fs::exists(mine)) EXPECT_EQ(readFile(mine), notes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
        if (fs::is_regular_file(fs::symlink_status(lock))) EXPECT_EQ(readFile(lock), notes);
        // The obstacle gone, the waiting launch takes a lock of its own.
        c.undo();
        EXPECT_TRUE(waitForLog("RESULT arrancada")) << log();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        if (fs::exists(mine)) EXPECT_EQ(readFile(mine), notes);
        kill(pid, SIGTERM);
        EXPECT_EQ(finish(pid), 0) << log();
        if (!told) return;  // the others would only fail the same way, each after a long wait
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, InstanceWaitWindow, ::testing::Values("en", "es"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace orv::test::gui
