// The printing map saved from the page in the real window: the page draws a
// JPEG, the save panel (answered by the test) chooses the file, and the
// written bytes are the page's own.
#include "tests/gui/AppRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(AppRun, SavesThePagesJpegWhereThePanelChose) {
    const fs::path maps = fs::path(std::getenv("HOME")) / "Mapas";
    fs::create_directories(maps);
    const fs::path target = maps / "rollo_mapa.jpg";
    ::setenv("ORV_TEST_PANEL_ANSWER", target.c_str(), 1);
    const std::string page = R"JS(
(async function () {
  await orvAction('bootSplashDone');
  var canvas = document.createElement('canvas');
  canvas.width = 64; canvas.height = 40;
  var g = canvas.getContext('2d');
  g.fillStyle = '#c84'; g.fillRect(0, 0, 64, 40);
  var datos = canvas.toDataURL('image/jpeg', 0.9);
  var refused = await orvAction('guardarMapa', {photoId: 'x', datos: canvas.toDataURL('image/png')})
      .catch(function (e) { return e.message; });
  await result('refused=' + refused);
  var saved = await orvAction('guardarMapa', {photoId: 'x', datos: datos});
  await result('saved=' + saved.ok + ' ' + saved.path);
  var bytes = atob(datos.slice(23)), sum = 0;
  for (var i = 0; i < bytes.length; i++) sum = (sum * 31 + bytes.charCodeAt(i)) % 1000000007;
  await result('sent=' + bytes.length + ' ' + sum);
  await orvAction('quitApp');
})();
)JS";
    pid_t app = start(page);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForLog("RESULT sent=", 120s)) << log();
    EXPECT_TRUE(logHas("RESULT refused=datos")) << log();
    EXPECT_TRUE(logHas("RESULT saved=true " + target.string())) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    // The file holds the bytes the page sent: the same length and checksum.
    const std::string written = readFile(target);
    long long sum = 0;
    for (unsigned char c : written) sum = (sum * 31 + c) % 1000000007;
    EXPECT_TRUE(logHas("RESULT sent=" + std::to_string(written.size()) + " " + std::to_string(sum))) << log();
}

}  // namespace
