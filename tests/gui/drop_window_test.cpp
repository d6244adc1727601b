// Drags from another program onto the real window: files go to the page's
// drop hook (names that are not UTF-8 included, which the import then names
// as refused), and a browser link is left to the page like in any web view.
#ifdef ORV_DRAG_SOURCE
#include "tests/gui/AppRun.h"
#include "tests/support/fixtures.h"
#include "tests/support/TreePaths.h"

namespace {

using namespace orv::test::gui;
using namespace std::chrono_literals;

// The file URL of a path, every byte outside the plain set escaped.
std::string fileUriOf(const fs::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') out.push_back(char(c));
        else { out.push_back('%'); out.push_back(hex[c >> 4]); out.push_back(hex[c & 15]); }
    }
    return out;
}

// Drags `uriList` from the top left corner onto the middle of the window.
int dragOnto(const std::string& uriList) {
    pid_t p = spawn({orv::test::inBuildTree(ORV_DRAG_SOURCE), uriList, "800", "450"});
    return p > 0 ? waitExit(p, 60s) : -1;
}

TEST_F(AppRun, FilesDraggedInReachTheImportAndLinksStayThePages) {
    const fs::path dir = home_.dir("scans");
    const fs::path odd = dir / "raro\xFF.png";
    orv::test::writePng(odd, orv::test::solidImage(60, 40, 0.4f, 0.4f, 0.4f));
    orv::test::writePng(dir / "ok.png", orv::test::solidImage(60, 40, 0.5f, 0.5f, 0.5f));
    pid_t pid = start(R"JS(
document.addEventListener('dragover', function (e) { e.preventDefault(); });
document.addEventListener('drop', function (e) {
  e.preventDefault();
  result('page drop ' + (e.dataTransfer.getData('text/uri-list') || e.dataTransfer.getData('text/plain')));
});
window._orvHandleDrop = async function (paths) {
  try {
    var r = await orvAction('importDroppedPaths', {paths: paths, modo: 'pos'});
    await result('hook ' + paths.length + ' files=' + r.files.length + ' rechazados=' + (r.rechazados || []).length);
  } catch (e) { await result('hook ' + paths.length + ' failed: ' + e.message); }
};
(async function () {
  await orvAction('bootSplashDone');
  await new Promise(function (r) { setTimeout(r, 1500); });
  await result('ready');
})();
)JS",
                      "<div style=\"position:fixed;inset:0\"></div>");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("RESULT ready")) << log();

    const std::string files = fileUriOf(odd) + "\r\n" + fileUriOf(dir / "ok.png") + "\r\n";
    EXPECT_EQ(dragOnto(files), 0);
    EXPECT_TRUE(waitForLog("RESULT hook ", 30s)) << log();
    EXPECT_TRUE(logHas("RESULT hook 2 files=1 rechazados=1\n")) << log();

    EXPECT_EQ(dragOnto("https://example.org/orv-link\r\n"), 0);
    EXPECT_TRUE(waitForLog("RESULT page drop https://example.org/orv-link", 30s)) << log();
    EXPECT_FALSE(logHas("RESULT hook 1")) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid), 0);
}

}  // namespace
#endif
