// Quitting the real window while a share holds a read of ours: the
// watched folder's capture (the top of the window says it waits for a photo
// of the watched folder, not of the camera), or the originals probe's
// question of the library's listing. Within 15 s of the quit the window is
// gone from the X server and the instance and catalog locks are free,
// whatever the share does, also while the process lingers in a read the
// share took. The share is the tests' own FUSE file system
// (StallingVolume), stopped whole, plain and stacked on a stopped share.
#include <fcntl.h>
#include <sys/file.h>

#include <cstdio>

#include "tests/bridge/ShareSetUp.h"
#include "tests/gui/PageRun.h"
#include "tests/gui/TetherRun.h"

namespace {

using namespace orv::test::gui;
using orv::test::ShareKind;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class QuitShareWindow : public PageRun, public ::testing::WithParamInterface<ShareKind> {
protected:
    // The application's windows the X server has, for a failure's message.
    static std::string xTree() {
        FILE* p = ::popen("xwininfo -root -tree 2>&1 | grep -i orvane", "r");
        if (!p) return {};
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
        return out;
    }
    static bool lockIsFree(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return true;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
    static fs::path dataFolder() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane"; }
    // After a quit asked at `quitAt`: the window leaves the X server, the
    // locks are free and the run ends, each within 15 s of the quit.
    void expectGoneWithin15s(pid_t app, Clock::time_point quitAt) {
        const auto bound = quitAt + 15s;
        bool gone = false;
        while (!(gone = !windowExists()) && Clock::now() < bound) std::this_thread::sleep_for(100ms);
        std::printf("%s share: quit to the window gone %.2f s\n", orv::test::shareKindName(GetParam()),
                    std::chrono::duration<double>(Clock::now() - quitAt).count());
        EXPECT_TRUE(gone) << "the window is still there 15 s after the quit: " << xTree();
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(bound - Clock::now());
        EXPECT_TRUE(runEnds(app, std::max(left, 1s))) << "the run still goes on 15 s after the quit";
        EXPECT_TRUE(lockIsFree(dataFolder() / "instance.lock")) << "instance.lock is let go";
        EXPECT_TRUE(lockIsFree(dataFolder() / "catalog.lock")) << "catalog.lock is let go";
    }
};

TEST_P(QuitShareWindow, AQuitWhileTheWatchedFolderShareHoldsACaptureSaysSoAndEndsWithinTheBound) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", work_ / "nas", GetParam());
    const fs::path watched = watchedFolderOn(nas);
    const fs::path spare = negativeRoll("aparte", 1, 600, 400);
    const fs::path held = work_ / "held.png", shot = work_ / "shot.png";
    // The share stops at the first read of the capture, after the watch has
    // seen it arrive and settle.
    nas.stallWhenOpened("w1.tif", orv::test::StallingVolume::Stall::everything);

    std::string driver = std::string(kTetherPanelParts) + R"JS(
  panel.querySelector('.orv-tether-folder').value = '@WATCHED@';
  click(panel.querySelector('.orv-tether-start'));
  await until(() => /^(Watching|Vigilando)/.test(status.textContent), 'the watch');
  await result('watching=' + status.textContent);
  await fileAppears('@HELD@');
  await result('asked=quit');
  orvAction('quitApp');  // never answers: the program ends
  await result('bar=' + await quitWaitShown());
  await fileAppears('@SHOT@');
)JS";
    replaceAll(driver, "@WATCHED@", watched.string());
    replaceAll(driver, "@HELD@", held.string());
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("watching")) << log();
    // Saved by another program into the watched folder.
    fs::copy_file(spare / "neg1.tif", nas.backing() / "roll" / "w1.tif");
    const auto patience = Clock::now() + 120s;
    while (nas.held() == 0 && Clock::now() < patience) std::this_thread::sleep_for(50ms);
    ASSERT_GT(nas.held(), 0) << "the share holds the capture's read";
    answer(held);
    ASSERT_TRUE(waitForResult("asked", 60s)) << log();
    const auto quitAt = Clock::now();
    const bool barred = waitForResult("bar", 30s);
    if (barred) screenshot("QuitWaitsForTheWatchedFolder");
    answer(shot);
    expectGoneWithin15s(app, quitAt);
    nas.release();
    EXPECT_EQ(finish(app), 0);
    ASSERT_TRUE(barred) << log();

    const std::string bar = reported("bar");
    const bool english = bar == "Saving 1 photo from the watched folder before quitting (up to 10 s)…|true";
    const bool spanish = bar == "Guardando 1 foto de la carpeta vigilada antes de salir (hasta 10 s)…|true";
    EXPECT_TRUE(english || spanish) << bar;
    EXPECT_EQ(pageErrors(), "");
}

// The library's listing asks the originals probe about a photo on a share
// stopped before the launch; the probe's questions wait in the share.
TEST_P(QuitShareWindow, AQuitWhileTheProbeWaitsOnAStoppedShareTakesTheWindowAwayAndLetsTheLocksGo) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas", GetParam());
    orv::test::smallPicture(nas.backing() / "roll" / "s1.tif");
    const fs::path local = negativeRoll("aqui", 1, 600, 400);
    const std::string onShare = (nas.mountPoint() / "roll" / "s1.tif").string();
    writeFile(dataFolder() / "catalog.json",
              R"({"photos":[{"id":"S1","path":")" + onShare + R"(","filename":"s1.tif","width":60,"height":40,"isNegative":false},)" +
                  R"({"id":"L1","path":")" + (local / "neg1.tif").string() +
                  R"(","filename":"neg1.tif","width":600,"height":400,"isNegative":true}]})");
    nas.stall(orv::test::StallingVolume::Stall::everything);
    const fs::path asked = work_ / "asked.png";

    std::string driver = R"JS(
  await until(() => page.store.get().loaded && page.store.get().photos.length === 2, 'the first listing');
  await result('listed=' + page.store.get().photos.length);
  await fileAppears('@ASKED@');
  orvAction('quitApp');  // never answers: the program ends
)JS";
    replaceAll(driver, "@ASKED@", asked.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("listed", 120s)) << log();
    ASSERT_GT(nas.held(), 0) << "the share holds the probe's question";
    ASSERT_TRUE(windowExists()) << "the window is on the X server before the quit";
    const auto quitAt = Clock::now();
    answer(asked);
    expectGoneWithin15s(app, quitAt);
    nas.release();
    EXPECT_EQ(finish(app), 0);
    EXPECT_EQ(pageErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(Shares, QuitShareWindow, ::testing::ValuesIn(orv::test::kShareKinds),
                         orv::test::shareKindTestName);

}  // namespace
