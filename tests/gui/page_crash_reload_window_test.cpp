// The web engine dies under the real page (its web process is killed, as a
// crash would end it): the host loads the page again, and the photographer
// is back in the working window with the photo that was being developed.
#include <signal.h>

#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, ACrashedPageComesBackWithThePhotoThatWasOpen) {
    const fs::path roll = negativeRoll("caida", 3, 600, 400);
    const fs::path crashed = work_ / "crashed.png", never = work_ / "never.png", go = work_ / "go.png";
    std::string driver = R"JS(
  // The test writes this file just before it kills the web process, so the
  // page knows which load it is.
  const reloaded = await new Promise((r) => { const i = new Image(); i.onload = () => r(true);
                                              i.onerror = () => r(false); i.src = 'file://@CRASHED@?t=' + Date.now(); });
  if (!reloaded) {
    await page.panelsReady;
    await importRoll(@ROLL@, 3);
    key('Home');
    key('ArrowRight');
    key('d');
    await settled(0);
    await result('opened=' + page.develop.currentId());
    await fileAppears('@NEVER@');  // the page ends here, killed
  }
  const root = document.documentElement;
  await until(() => root.classList.contains('boot-done') && !root.classList.contains('boot'), 'the page to leave its boot look', 60000);
  await until(() => page.develop.currentId(), 'a photo in the develop view', 60000);
  await settled(0);
  const shown = getComputedStyle($('app')).display !== 'none' && getComputedStyle($('splash')).display === 'none';
  await result('back=' + page.develop.currentId() + ' view=' + $('app').dataset.view + ' shown=' + shown);
  await fileAppears('@GO@');
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@CRASHED@", crashed.string());
    replaceAll(driver, "@NEVER@", never.string());
    replaceAll(driver, "@GO@", go.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("opened", 180s)) << log();
    const std::string opened = reported("opened");
    ASSERT_FALSE(opened.empty()) << log();

    const auto web = descendants(app, "WebKitWebProces");
    ASSERT_FALSE(web.empty());
    answer(crashed);
    for (pid_t w : web) kill(w, SIGKILL);
    ASSERT_TRUE(waitForLog("el proceso de contenido de WebKit ha muerto: recargando")) << log();

    ASSERT_TRUE(waitForResult("back", 180s)) << log();
    EXPECT_EQ(reported("back"), opened + " view=develop shown=true") << log();
    screenshot("CrashedPageComesBack");
    answer(go);
    EXPECT_EQ(finish(app), 0) << log();
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
