// The program's own data folder on a network share that stops answering, in
// the real window: a launch says so in a small window within 10 s, in the
// chosen language with the folder's path, and starts once the share answers
// (or ends at the window's button, without starting); a quit whose last catalog write the share holds says so at the top of the
// window, leaves the screen within 15 s, and the write is on disk once the
// share answers. And a relaunch after the window was killed while a share
// held one of its reads (its process lingers, holding the data folder): it
// says within 10 s that that copy (pid N) does not answer, and starts once
// the share lets the copy go. Both kinds of share: plain, and stacked on a
// stopped share so that it took the program's request.
#include <fcntl.h>
#include <sys/file.h>

#include <cstdio>
#include <tuple>

#include "platform/lang.h"
#include "tests/bridge/ShareSetUp.h"
#include "tests/gui/PageRun.h"

namespace orv::test::gui {
namespace {

using orv::test::ShareKind;
using orv::test::StallingVolume;
using Clock = std::chrono::steady_clock;

#ifdef ORV_POINTER_HAND
// Presses the button at the foot of the launch's small window, as a
// photographer's hand would; false when the window is not found.
bool pressTheLaunchWindowsButton() {
    FILE* p = ::popen("xwininfo -name Orvane 2>&1", "r");
    if (!p) return false;
    int x = -1, y = -1, w = 0, h = 0;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
        std::sscanf(buf, " Absolute upper-left X: %d", &x);
        std::sscanf(buf, " Absolute upper-left Y: %d", &y);
        std::sscanf(buf, " Width: %d", &w);
        std::sscanf(buf, " Height: %d", &h);
    }
    ::pclose(p);
    if (x < 0 || y < 0 || w <= 0 || h <= 0) return false;
    const std::string cx = std::to_string(x + w / 2), cy = std::to_string(y + h - 16);
    const pid_t hand = spawn({orv::test::inBuildTree(ORV_POINTER_HAND), "move", cx, cy, "pause", "100", "down", "up"});
    return hand > 0 && waitExit(hand, 60s) == 0;
}
#endif

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class LanguageRun : public PageRun {
protected:
    void useLanguage(const std::string& lang) {
        lang_ = lang;
        writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
                  R"({"orv_lang":")" + lang_ + R"("})");
    }
    // `spanish` of the native table in the chosen language, "{v}" replaced.
    std::string inLanguage(const std::string& spanish, const std::string& value = "") const {
        std::string text = lang_ == "en" ? platform::orvNativeEN().at(spanish) : spanish;
        if (const auto at = text.find("{v}"); at != std::string::npos) text.replace(at, 3, value);
        return text;
    }
    static fs::path dataFolder() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane"; }
    std::string lang_;
};

class DataFolderShareWindow : public LanguageRun,
                              public ::testing::WithParamInterface<std::tuple<ShareKind, const char*>> {
protected:
    void SetUp() override {
        LanguageRun::SetUp();
        useLanguage(std::get<1>(GetParam()));
    }
    ShareKind kind() const { return std::get<0>(GetParam()); }
    std::string name() const { return std::string(orv::test::shareKindName(kind())) + "-" + lang_; }
    // A catalog of one local photo, A, kept in `backing` (the share's files).
    void catalogOfOnePhoto(const fs::path& backing) {
        const fs::path roll = negativeRoll("aqui", 1, 300, 200);
        writeFile(backing / "catalog.json", R"({"photos":[{"id":"A","path":")" + (roll / "neg1.tif").string() +
                                                 R"(","filename":"neg1.tif","width":300,"height":200,"isNegative":true}]})");
    }
};

TEST_P(DataFolderShareWindow, ALaunchSaysItsDataFolderDoesNotAnswerAndStartsOnceItDoesOrEndsAtTheButton) {
    const fs::path backing = work_ / "nas-disk";
    catalogOfOnePhoto(backing);
    ORV_STALLING_VOLUME(nas, backing, dataFolder(), kind());
    nas.stall(StallingVolume::Stall::everything);
    const std::string words = inLanguage(
        "La carpeta de datos de Orvane no responde; Orvane arrancará en cuanto responda: {v}", dataFolder().string());

    const auto launchedAt = Clock::now();
    const pid_t app = start("result('arrancada');");
    ASSERT_GT(app, 0);
    const bool told = waitForLog("CARPETA DE DATOS: " + words);
    const double seconds = since(launchedAt);
    std::printf("%s: the launch said its data folder does not answer after %.2f s\n", name().c_str(), seconds);
    ASSERT_TRUE(told) << log();
    EXPECT_LT(seconds, 10.0);
    std::this_thread::sleep_for(1s);  // the window painted
    screenshot("data-folder-silent-launch-" + name());
    EXPECT_FALSE(logHas("RESULT arrancada")) << "started without its data folder";
    EXPECT_EQ(waitpid(app, nullptr, WNOHANG), 0) << "the launch gave up instead of waiting";

#ifdef ORV_POINTER_HAND
    if (lang_ == "es") {
        // The photographer does not wait: the window's button ends the
        // launch (its process lingers while the share holds its question).
        ASSERT_TRUE(pressTheLaunchWindowsButton());
        EXPECT_TRUE(runEnds(app, 10s)) << "the launch still runs after its window's button";
        EXPECT_TRUE(logHas("CARPETA DE DATOS: se cierra sin esperar más")) << log();
        nas.release();
        EXPECT_EQ(finish(app), 0) << log();
        EXPECT_FALSE(logHas("RESULT arrancada")) << "started after the photographer ended the launch";
        return;
    }
#endif
    nas.release();
    EXPECT_TRUE(waitForLog("RESULT arrancada")) << log();
    kill(app, SIGTERM);
    EXPECT_EQ(finish(app), 0) << log();
}

TEST_P(DataFolderShareWindow, AQuitWhoseLastWriteTheShareHoldsSaysSoLeavesTheScreenAndWritesOnceItAnswers) {
    const fs::path backing = work_ / "nas-disk";
    catalogOfOnePhoto(backing);
    ORV_STALLING_VOLUME(nas, backing, dataFolder(), kind());
    const fs::path stopped = work_ / "stopped.png", shot = work_ / "shot.png";
    std::string driver = R"JS(
  await until(() => page.store.get().loaded && page.store.get().photos.length === 1, 'the listing');
  await result('listed=1');
  await fileAppears('@STOPPED@');
  const r = await orvAction('updatePhotoMeta', { photoId: 'A', field: 'rating', value: '4' });
  await result('rated=' + JSON.stringify(r));
  orvAction('quitApp');  // never answers: the program ends
  await result('bar=' + await quitWaitShown());
  await fileAppears('@SHOT@');
)JS";
    replaceAll(driver, "@STOPPED@", stopped.string());
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("listed")) << log();
    nas.stall(StallingVolume::Stall::everything);
    answer(stopped);
    ASSERT_TRUE(waitForResult("rated", 30s)) << log();
    const auto quitAt = Clock::now();
    const bool barred = waitForResult("bar", 30s);
    if (barred) screenshot("data-folder-silent-quit-" + name());
    answer(shot);
    bool gone = false;
    while (!(gone = !windowExists()) && Clock::now() < quitAt + 15s) std::this_thread::sleep_for(100ms);
    std::printf("%s: quit to the window gone %.2f s\n", name().c_str(), since(quitAt));
    EXPECT_TRUE(gone) << "the window is still there 15 s after the quit";
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(quitAt + 15s - Clock::now());
    EXPECT_TRUE(runEnds(app, std::max(left, 1s))) << "the main thread still runs 15 s after the quit";
    std::printf("%s: quit to the main thread's end %.2f s\n", name().c_str(), since(quitAt));
    EXPECT_EQ(readFile(backing / "catalog.json").find("\"rating\":4"), std::string::npos)
        << "written before the share answered";

    nas.release();
    EXPECT_EQ(finish(app), 0);
    EXPECT_NE(readFile(backing / "catalog.json").find("\"rating\":4"), std::string::npos)
        << "the last write finished once the share answered";
    ASSERT_TRUE(barred) << log();
    EXPECT_EQ(reported("rated"), R"({"updated":true})");
    const std::string bar = reported("bar");
    const std::string expected =
        lang_ == "en" ? "Saving the catalog: Orvane's data folder does not answer (up to 10 s); it will finish saving "
                        "as soon as it answers…|true"
                      : "Guardando el catálogo: la carpeta de datos de Orvane no responde (hasta 10 s); se terminará "
                        "de guardar en cuanto responda…|true";
    EXPECT_EQ(bar, expected);
    EXPECT_EQ(pageErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(Shares, DataFolderShareWindow,
                         ::testing::Combine(::testing::ValuesIn(orv::test::kShareKinds), ::testing::Values("en", "es")),
                         [](const auto& info) {
                             return std::string(orv::test::shareKindName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param);
                         });

// The window killed (a force quit, the memory killer) while a share holds
// the library listing's question about a photo of it: its process lingers
// with the data folder's locks until the share answers. A relaunch says so
// within 10 s, whether the copy still holds the application's name on the
// session bus or only the instance lock, and starts once the copy is gone.
class RelaunchAfterKillWindow : public LanguageRun, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        LanguageRun::SetUp();
        useLanguage(GetParam());
    }
};

TEST_P(RelaunchAfterKillWindow, ARelaunchSaysTheCopyAShareHoldsDoesNotAnswerAndStartsOnceItIsGone) {
    if (!StallingVolume::usable()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    struct Case {
        ShareKind kind;
        bool bus;  // a desktop session: the copy holds the name on the session bus
    };
    // The session bus's case last: the bus stays for the rest of the test.
    const Case cases[] = {{ShareKind::plain, false}, {ShareKind::stacked, false}, {ShareKind::plain, true}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::string(orv::test::shareKindName(c.kind)) + (c.bus ? "-bus-" : "-") + lang_;
        SCOPED_TRACE(name);
        ++n;
        std::error_code ec;
        fs::remove(log_, ec);
        StallingVolume nas(work_ / ("nas-disk-" + std::to_string(n)),
                           fs::path(std::getenv("HOME")) / ("nas-" + std::to_string(n)), c.kind);
        ASSERT_TRUE(nas.mounted()) << nas.whyNot();
        orv::test::smallPicture(nas.backing() / "roll" / "s1.tif");
        const std::string onShare = (nas.mountPoint() / "roll" / "s1.tif").string();
        writeFile(dataFolder() / "catalog.json",
                  R"({"photos":[{"id":"S1","path":")" + onShare +
                      R"(","filename":"s1.tif","width":60,"height":40,"isNegative":false}]})");
        nas.stall(StallingVolume::Stall::everything);
        if (c.bus) ASSERT_GT(startSessionBus(), 0);

        const pid_t first = startPage(R"JS(
  await until(() => page.store.get().loaded && page.store.get().photos.length === 1, 'the first listing');
  await result('listed=1');
)JS");
        ASSERT_GT(first, 0);
        ASSERT_TRUE(waitForResult("listed", 120s)) << log();
        const auto patience = Clock::now() + 60s;
        while (nas.held() == 0 && Clock::now() < patience) std::this_thread::sleep_for(50ms);
        ASSERT_GT(nas.held(), 0) << "the share holds the listing's question";
        kill(first, SIGKILL);
        ASSERT_TRUE(runEnds(first, 30s)) << "the killed window's main thread ends";
        EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the killed copy lingers while the share holds it";

        const std::string words = inLanguage(
            "Una copia de Orvane (pid {v}) tiene la carpeta de datos y no responde; Orvane arrancará en cuanto la suelte",
            std::to_string(first));
        const auto relaunchedAt = Clock::now();
        const pid_t second = start("result('arrancada');");
        ASSERT_GT(second, 0);
        const bool told = waitForLog("INSTANCIA: " + words);
        const double seconds = since(relaunchedAt);
        std::printf("%s: the relaunch said the killed copy does not answer after %.2f s\n", name.c_str(), seconds);
        EXPECT_TRUE(told) << log();
        EXPECT_LT(seconds, 10.0);
        if (told) {
            std::this_thread::sleep_for(1s);  // the window painted
            screenshot("relaunch-after-kill-" + name);
        }
        EXPECT_FALSE(logHas("RESULT arrancada")) << "started beside the copy that holds the data folder";
        EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0) << "the relaunch left instead of waiting";

        nas.release();
        EXPECT_EQ(finish(first), 128 + SIGKILL);
        EXPECT_TRUE(waitForLog("RESULT arrancada")) << log();
        kill(second, SIGTERM);
        EXPECT_EQ(finish(second), 0) << log();
        if (!told) return;  // the others would only fail the same way
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, RelaunchAfterKillWindow, ::testing::Values("en", "es"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace orv::test::gui
