// End to end under Xvfb: the real application imports a folder of generated
// negatives and positives dropped on it, and its web view loads every
// thumbnail the import wrote. The page reports through the diagnostic log;
// waits are bounded only to stop a hung run, never to judge speed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/TreePaths.h"

// The spawned application receives this environment, so it inherits ORV_DIAG and ORV_APP_PAGE set
// just before.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A log that does not exist yet reads as an empty string, so the polling loop simply tries again.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ImportEndToEnd, DroppedFolderBecomesAGridOfThumbnails) {
    ::setenv("ORV_DIAG", "1", 1);
    orv::test::TempHome home;
    // Four formats are placed in a subfolder whose name has a space, while the import is given the
    // parent "scans". The import must therefore walk into the subfolder, and the page's fileURL
    // must escape the space for the thumbnails to load.
    const fs::path roll = home.dir("scans/Carrete 3");
    orv::test::writeJpeg(roll / "neg1.jpg", orv::test::syntheticNegative(1200, 800));
    orv::test::writePng(roll / "pos1.png", orv::test::gradientImage(900, 600));
    orv::test::writeTiff(roll / "neg2.tif", orv::test::syntheticNegative(800, 1000));
    orv::test::writeDng(roll / "raw1.dng", orv::test::syntheticNegative(1000, 700));

    const fs::path page = home.dir("gui") / "page.html";
    // The scans path is spliced between single quotes to form a JavaScript string literal.
    std::ofstream(page) << R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><div id="grid"></div><script>
function result(t) { return orvAction('diag', {msg: 'RESULT ' + t}); }
function fileURL(p) { return 'file://' + p.split('/').map(encodeURIComponent).join('/'); }
(async function () {
  await orvAction('bootSplashDone');
  var progress = 0;
  window._orvProgress = function (done, total) { progress = done + '/' + total; };
  var reply = await orvAction('importDroppedPaths', {paths: [)" +
                                 std::string("'") + home.dir("scans").string() + R"('], modo: 'auto'});
  await result('imported=' + reply.files.length + ' progress=' + progress);
  var listing = await orvAction('getCatalog');
  var sizes = await Promise.all(listing.photos.map(function (p) {
    return new Promise(function (resolve) {
      var img = new Image();
      img.onload = function () { resolve(Math.max(img.naturalWidth, img.naturalHeight)); };
      img.onerror = function () { resolve(0); };
      img.src = fileURL(p.thumbnail);
      document.getElementById('grid').appendChild(img);
    });
  }));
  await result('thumbs=' + sizes.join(','));
  await orvAction('quitApp');
})();
</script></body></html>)";
    ::setenv("ORV_APP_PAGE", page.c_str(), 1);

    std::vector<char*> argv{const_cast<char*>(orv::test::inBuildTree(ORV_APP_BINARY)), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    const fs::path log = fs::path(std::getenv("XDG_STATE_HOME")) / "Orvane" / "ORV-diagnostico.log";
    const auto end = std::chrono::steady_clock::now() + 120s;
    std::string text;
    // The log is polled every 100 ms until the thumbnail report appears or 120 s pass, and `text`
    // keeps the last read so a failure prints it.
    while (std::chrono::steady_clock::now() < end && (text = slurp(log)).find("RESULT thumbs=") == std::string::npos)
        std::this_thread::sleep_for(100ms);
    // The application is stopped and reaped whether or not the page's quitApp already ended it.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    // progress=4/4 means the last progress call before the reply counted all four files.
    EXPECT_NE(text.find("RESULT imported=4 progress=4/4"), std::string::npos) << text;
    // Each thumbnail's longer side is 680 whatever its source (1200, 900, 1000 or 1000 pixels
    // long), and a thumbnail that failed to load would report 0.
    EXPECT_NE(text.find("RESULT thumbs=680,680,680,680"), std::string::npos) << text;
}

}  // namespace
