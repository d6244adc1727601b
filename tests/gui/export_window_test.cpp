// Export from the page in the real window: the folder comes from the folder
// panel (answered by the test), the photo is a negative made here, and the
// page reports the written file through the diagnostic log.
#include "tests/gui/AppRun.h"

#include "tests/support/fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(AppRun, ExportsAPhotoIntoTheChosenFolder) {
    const fs::path out = fs::path(std::getenv("HOME")) / "Exportadas";
    fs::create_directories(out);
    const fs::path negative = work_ / "rollo 1" / "neg.tiff";
    fs::create_directories(negative.parent_path());
    orv::test::writeTiff(negative, orv::test::syntheticNegative(480, 320));
    ::setenv("ORV_TEST_PANEL_ANSWER", out.c_str(), 1);
    const std::string script = R"JS(
(async function () {
  await orvAction('bootSplashDone');
  var folder = await orvAction('chooseExportFolder');
  await result('folder=' + folder.path);
  var r = await orvAction('exportPhoto', {path: @NEG@, filmStock: 'generic', isNegative: true, format: 'jpeg',
                                          colorSpace: 'srgb', resizeMode: 'longedge', longEdge: 240,
                                          targetDir: folder.path, params: {exposure: 0.3}});
  await result('exported=' + r.exported);
  var last = await orvAction('lastExportFolder');
  await result('last=' + last.path);
  await orvAction('quitApp');
})();
)JS";
    std::string page = script;
    page.replace(page.find("@NEG@"), 5, "'" + negative.string() + "'");
    pid_t app = start(page);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForLog("RESULT last=", 120s)) << log();
    EXPECT_TRUE(logHas("RESULT folder=" + out.string())) << log();
    EXPECT_TRUE(logHas("RESULT exported=" + (out / "neg.jpg").string())) << log();
    EXPECT_TRUE(logHas("RESULT last=" + out.string())) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    EXPECT_GT(fs::file_size(out / "neg.jpg"), 1000u);
}

}  // namespace
