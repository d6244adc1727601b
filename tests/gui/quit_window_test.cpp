// A termination signal while the real application imports a large folder:
// it ends promptly instead of finishing the import, the catalog on disk holds
// the files taken so far, and the next start leaves exactly their
// thumbnails.
#include <set>

#include "tests/gui/AppRun.h"
#include "tests/support/fixtures.h"

namespace orv::test::gui {
namespace {

class QuitWindow : public AppRun {};

std::set<std::string> stems(const fs::path& dir, const std::string& ext) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ext) out.insert(e.path().stem().string());
    return out;
}

std::set<std::string> idsInCatalog(const fs::path& file) {
    std::set<std::string> ids;
    const std::string text = readFile(file);
    for (std::size_t at = 0; (at = text.find("\"id\":\"", at)) != std::string::npos;) {
        at += 6;
        ids.insert(text.substr(at, text.find('"', at) - at));
    }
    return ids;
}

TEST_F(QuitWindow, TerminationDuringALargeImportEndsWithoutFinishingIt) {
    constexpr int kFiles = 200;
    const fs::path roll = home_.dir("scans/Carrete 9");
    const fs::path first = writePng(roll / "f0.png", syntheticNegative(2400, 1600));
    for (int i = 1; i < kFiles; ++i) fs::create_hard_link(first, roll / ("f" + std::to_string(i) + ".png"));

    pid_t pid = start(R"(
(async function () {
  await orvAction('bootSplashDone');
  window._orvProgress = function (done) { if (done === 5) result('importando'); };
  await orvAction('importDroppedPaths', {paths: [')" + roll.string() + R"('], modo: 'auto'});
  result('terminada');
})();)");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("RESULT importando"));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(finish(pid), 0);
    std::printf("SIGTERM to process end: %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
    EXPECT_FALSE(logHas("RESULT terminada"));

    const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane";
    const std::set<std::string> onDisk = idsInCatalog(data / "catalog.json");
    EXPECT_GE(onDisk.size(), 5u);
    EXPECT_LT(onDisk.size(), std::size_t(kFiles)) << "the quit waited for the whole import";

    // The next start recovers the import: a thumbnail for every record on
    // disk and for nothing else.
    pid = start("orvAction('bootSplashDone').then(function () { result('de nuevo'); });");
    ASSERT_TRUE(waitForLog("RESULT de nuevo"));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(stems(data / "thumbs", ".jpg"), onDisk);
}

}  // namespace
}  // namespace orv::test::gui
