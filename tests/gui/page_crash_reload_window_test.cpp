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

// The web process dies while the page's export of many photos runs. The
// page is loaded again and, while the old export is still running, asks an
// export of its own under the same number the old one had. The old export's
// answer reaches neither this request nor any other of the new page; the
// new page says, where the photographer looks, what that export did.
TEST_F(PageRun, AnExportOfTheCrashedPageAnswersNoRequestOfTheNewOne) {
    // An old export of many photos, so that it is still at work when the
    // page is back: a photo's conversion reuses the analysis measured for it,
    // so each one of the repeated photos is written quickly and only the
    // length of the batch keeps the export running through the reload.
    const fs::path roll = negativeRoll("caida", 3, 2400, 1600);
    const fs::path crashed = work_ / "crashed.png", never = work_ / "never.png", go = work_ / "go.png";
    // Where exports may write: inside the home.
    const fs::path home = std::getenv("HOME");
    const fs::path before = home / "out-before", after = home / "out-after";
    fs::create_directories(before);
    fs::create_directories(after);
    std::string driver = R"JS(
  const reloaded = await new Promise((r) => { const i = new Image(); i.onload = () => r(true);
                                              i.onerror = () => r(false); i.src = 'file://@CRASHED@?t=' + Date.now(); });
  const repeat = (ids, n) => Array.from({ length: n }, (_, i) => ids[i % ids.length]);
  const OLD = 400;  // photos in the export the crashed page asked for
  // The old export's progress also reaches the page loaded after it.
  let progress = null;
  on('_orvExportProgress', (written, total) => { progress = { written, total }; });
  const look = { format: 'jpeg', overwriteMode: 'rename', nameMode: 'suffix', nameSuffix: '', quality: 0.9 };
  if (!reloaded) {
    await page.panelsReady;
    await importRoll(@ROLL@, 3);
    // Numbers well above what the next load uses while it starts.
    for (let i = 0; i < 300; i++) await orvAction('diag', { msg: 'n' });
    const ids = page.store.get().photos.map((p) => p.id);
    orvAction('exportBatch', { photoIds: repeat(ids, OLD), targetDir: '@BEFORE@', ...look });
    // The number it was asked under, for the page loaded after the crash.
    localStorage.setItem('orvTestAsked', String(window._orvCallbackId));
    await result('asked=' + window._orvCallbackId);
    await until(() => progress && progress.written >= 1, 'the export to begin', 120000);
    await result('started=' + progress.written);
    await fileAppears('@NEVER@');  // the page ends here, killed
  }
  const root = document.documentElement;
  await until(() => root.classList.contains('boot-done'), 'the page to be back', 60000);
  await until(() => progress && progress.total === OLD && progress.written < OLD, 'the old export still at work', 120000);
  const asked = Number(localStorage.getItem('orvTestAsked'));
  await result('again=' + asked);
  while (window._orvCallbackId < asked - 1) await orvAction('diag', { msg: 'n' });
  const ids = page.store.get().photos.map((p) => p.id);
  const mine = await orvAction('exportBatch', { photoIds: repeat(ids, 60), targetDir: '@AFTER@', ...look });
  await result('mine=' + mine.exported + '/' + mine.total);
  await until(() => !$('earlierBar').hidden, 'the word of the old export', 120000);
  const bar = $('earlierBar').getBoundingClientRect();
  await result('told=' + $('earlierBar').textContent.includes(OLD + ' ') + ' ' +
               $('earlierBar').textContent.includes('@BEFORE@') + ' inView=' + (bar.top >= 0 && bar.bottom <= innerHeight));
  await fileAppears('@GO@');
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@CRASHED@", crashed.string());
    replaceAll(driver, "@NEVER@", never.string());
    replaceAll(driver, "@GO@", go.string());
    replaceAll(driver, "@BEFORE@", before.string());
    replaceAll(driver, "@AFTER@", after.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("started", 240s)) << log();
    const std::string asked = reported("asked");
    ASSERT_FALSE(asked.empty()) << log();

    const auto web = descendants(app, "WebKitWebProces");
    ASSERT_FALSE(web.empty());
    answer(crashed);
    for (pid_t w : web) kill(w, SIGKILL);
    ASSERT_TRUE(waitForLog("el proceso de contenido de WebKit ha muerto: recargando")) << log();

    ASSERT_TRUE(waitForResult("mine", 300s)) << log();
    ASSERT_EQ(reported("again"), asked) << log();
    EXPECT_EQ(reported("mine"), "60/60") << log();
    ASSERT_TRUE(waitForResult("told", 180s)) << log();
    EXPECT_EQ(reported("told"), "true true inView=true") << log();
    EXPECT_NE(log().find("respuesta para una carga anterior de la página"), std::string::npos) << log();
    screenshot("EarlierExportTold");
    answer(go);
    EXPECT_EQ(finish(app), 0) << log();
}

}  // namespace
