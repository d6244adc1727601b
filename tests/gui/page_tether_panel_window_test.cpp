// The tether panel in the library of the real page: the watched folder is
// chosen through the folder panel (a typed path that is no folder is
// refused, in words under Start), Start watches it, a negative copied into
// it appears in the grid with the status line naming it, Stop ends the
// watch, and the menu's openTether shows the panel from the develop view.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, TetherWatchesAFolderAndANewNegativeAppears) {
    const fs::path watched = work_ / "camara";
    fs::create_directories(watched);
    // A roll of one negative made outside the watched folder; its neg1.tif is later copied in as
    // the good capture.
    const fs::path spare = negativeRoll("aparte", 1, 600, 400);
    ::setenv("ORV_TEST_PANEL_ANSWER", watched.c_str(), 1);

    // The driver waits for this file after scrolling the failure list into view, so the screenshot
    // shows the kept failure before it is marked seen.
    const fs::path shot = work_ / "shot.png";
    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const panel = panelBody('tether');
  const status = panel.querySelector('.orv-tether-status');
  const folder = panel.querySelector('.orv-tether-folder');
  // A typed path that is no folder is refused under Start, and Start stays offered.
  const refusal = panel.querySelector('.orv-tether-start-msg');
  folder.value = '/no/such/folder';
  click(panel.querySelector('.orv-tether-start'));
  await until(() => !refusal.hidden && refusal.textContent, 'the refusal');
  await result('refused=' + refusal.textContent + '|' + panel.querySelector('.orv-tether-start').disabled + ' ' +
               panel.querySelector('.orv-tether-stop').disabled);
  folder.value = '';
  click(panel.querySelector('.orv-tether-choose'));
  await until(() => folder.value, 'the chosen folder');
  click(panel.querySelector('.orv-tether-start'));
  await until(() => status.textContent.startsWith('Watching: '), 'the watch');
  if (!refusal.hidden) throw new Error('the refusal stays after a start');
  await result('watching=' + folder.value + '|' + panel.querySelector('.orv-tether-start').disabled + ' ' +
               panel.querySelector('.orv-tether-stop').disabled);
  // A capture that cannot be read is listed, and stays listed when the next
  // one arrives, until it is marked as seen.
  const failures = panel.querySelector('.orv-tether-failures');
  await until(() => failures && !failures.hidden && failures.textContent.includes('roto.jpg'), 'the failed import', 120000);
  await result('failed=' + failures.textContent);
  await catalogHas(1);
  await until(() => status.textContent.startsWith('New photo: '), 'the status line');
  await result('kept=' + (!failures.hidden && failures.textContent.includes('roto.jpg')) + ' ' +
               Math.round(failures.getBoundingClientRect().top - status.getBoundingClientRect().bottom));
  panel.parentElement.open = true;
  failures.scrollIntoView({ block: 'center' });
  await fileAppears('@SHOT@');
  click(failures.querySelector('.orv-tether-failures-seen'));
  await until(() => failures.hidden, 'the failures put away');
  await until(() => document.querySelector('.thumb[data-id="' + CSS.escape(page.store.get().photos[0].id) + '"]'),
              'the new photo in the grid');
  await result('arrived=' + status.textContent + '|' + page.store.get().photos[0].path);
  click(panel.querySelector('.orv-tether-stop'));
  await until(() => status.textContent === 'Stopped', 'the stop');
  await result('stopped=' + panel.querySelector('.orv-tether-start').disabled + ' ' +
               panel.querySelector('.orv-tether-stop').disabled);
  // The menu item opens the panel from the develop view too.
  panel.parentElement.open = false;
  page.showView('develop');
  await until(() => $('app').dataset.view === 'develop', 'the develop view');
  window.openTether();
  await result('menu=' + $('app').dataset.view + ' ' + panel.parentElement.open);
)JS";
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // 'refused' is reported earlier in the same driver run, so by the time 'watching' arrives both
    // results can be read.
    ASSERT_TRUE(waitForResult("watching")) << log();
    // "false true": after the refusal Start is still enabled and Stop still disabled, since no
    // watch began.
    EXPECT_EQ(reported("refused"), "That path is not a folder: choose the folder your photos are saved in.|false true");
    // After a start the flags swap, Start disabled and Stop enabled; the folder field holds the
    // path from ORV_TEST_PANEL_ANSWER, filled in by the Choose button.
    EXPECT_EQ(reported("watching"), watched.string() + "|true false");
    // A file that is no picture fails; then a good capture lands whole:
    // written beside the folder, then moved in.
    writeFile(work_ / "roto.jpg", std::string(4096, 'x'));
    // The rename makes the file appear whole in one step, so the watcher reads all 4096 bytes of
    // 'x', which the decoder cannot read as a photo.
    fs::rename(work_ / "roto.jpg", watched / "roto.jpg");
    ASSERT_TRUE(waitForResult("failed", 180s)) << log();
    // Named with why: the page's words, then the decoder's own text in brackets.
    const std::string failed = reported("failed"),
                      named = "Could not import: roto.jpg — it could not be read as a photo (";
    // rfind(named, 0) returns 0 only when failed starts with named.
    EXPECT_EQ(failed.rfind(named, 0), 0u) << failed;
    // failures.textContent runs the line and the Seen button's label together, so the decoder's
    // bracketed reason is followed directly by 'Seen'.
    EXPECT_NE(failed.find(")Seen"), std::string::npos) << failed;
    EXPECT_TRUE(failed.ends_with("Seen")) << failed;
    EXPECT_GT(failed.size(), named.size() + 4) << "no reason given: " << failed;
    // The TIFF is copied beside the folder and then renamed in, the same whole-file handover as
    // roto.jpg, so the watcher never sees a half-written capture.
    fs::copy_file(spare / "neg1.tif", work_ / "captura.tif");
    fs::rename(work_ / "captura.tif", watched / "captura.tif");
    // 'kept' is reported once the catalog holds one photo and the status line reads "New photo: ",
    // with roto.jpg still listed.
    ASSERT_TRUE(waitForResult("kept", 180s)) << log();
    screenshot("TetherFailureKept");
    // After the screenshot, answer(shot) releases the driver, which marks the failures seen,
    // checks the grid, stops the watch and switches views.
    answer(shot);
    ASSERT_TRUE(waitForResult("menu", 120s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");

    // arrived is the status text, then '|', then the catalog path of the first photo, so only its
    // start is fixed.
    const std::string arrived = reported("arrived");
    EXPECT_EQ(arrived.rfind("New photo: captura.tif|", 0), 0u) << arrived;
    EXPECT_EQ(reported("kept").rfind("true ", 0), 0u) << reported("kept");
    // kept reads "true " and then the rounded gap in pixels between the bottom of the status line
    // and the top of the list; substr(5) drops "true ", so "true 8" gives 8, which must be at most
    // 30.
    EXPECT_LE(number(reported("kept").substr(5)), 30) << "the failures sit right under the status line";
    // After Stop the flags are back as before the start: Start enabled, Stop disabled.
    EXPECT_EQ(reported("stopped"), "false true");
    // openTether called from the develop view switches back to the library and opens the panel's
    // details element, hence "library true".
    EXPECT_EQ(reported("menu"), "library true");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
