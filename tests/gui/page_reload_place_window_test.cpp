// The web engine dies under the real page (its web process is killed, as a
// crash would end it) and the host loads the page again: the library comes
// back with the photographer's selection and current photo, an export run
// the crash cut short offers to export what it left out, and the watched
// folder the host still watches is said as watched.
#include <signal.h>

#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Kills every web process of `app`, as a crash would end it.
void killWebProcesses(pid_t app) {
    // SIGKILL cannot be caught, so each web process ends at once, with nothing written on its way
    // out.
    for (pid_t w : descendants(app, "WebKitWebProces")) kill(w, SIGKILL);
}

// Sorted so the comparison with the expected list does not depend on the order the directory
// returns.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The first load tells the test which it is by a file the test writes just
// before the kill.
constexpr const char* kWhichLoad = R"JS(
  const reloaded = await new Promise((r) => { const i = new Image(); i.onload = () => r(true);
                                              i.onerror = () => r(false); i.src = 'file://@CRASHED@?t=' + Date.now(); });
  const root = document.documentElement;
  const cell = (id) => document.querySelector('.thumb[data-id="' + CSS.escape(id) + '"]');
  const choice = () => page.store.selection().join(',') + ' current=' + page.store.get().currentId +
                       ' anchor=' + page.store.get().anchor;
)JS";

// On the first load the page imports six photos, chooses some and starts an export. The test waits
// for the host to log the first exportPhoto, writes the crashed marker and kills the web
// processes. The reloaded page sees the marker, reports its selection, takes the offer and exports
// what was left out.
TEST_F(PageRun, TheLibraryComesBackAndACutExportIsOfferedAgain) {
    const fs::path roll = negativeRoll("caida", 6, 2400, 1600);
    const fs::path crashed = work_ / "crashed.png", never = work_ / "never.png";
    const fs::path shotBack = work_ / "shot-back.png", shotSheet = work_ / "shot-sheet.png", go = work_ / "go.png";
    // The export folder sits under HOME, and the panel answer points at it, so exportChoose fills
    // exportDir with this path.
    const fs::path out = fs::path(std::getenv("HOME")) / "exports";
    fs::create_directories(out);
    ::setenv("ORV_TEST_PANEL_ANSWER", out.c_str(), 1);
    // The reloaded flag from kWhichLoad splits the script. The first load does the choosing and
    // exporting, then blocks on never.png, which nothing writes, so only the reloaded page goes
    // past the if.
    std::string driver = std::string(kWhichLoad) + R"JS(
  const exportTo = async () => {
    await until(() => !$('exportSheet').hidden, 'the export sheet');
    $('exportChoose').click();
    await until(() => $('exportDir').value === '@OUT@' && !$('exportGo').disabled, 'the export folder, allowed');
    const f = $('exportForm').elements;
    f.format.value = 'jpeg';
    f.resizeMode.value = 'longedge';
    f.longEdge.value = '1600';
  };
  if (!reloaded) {
    await page.panelsReady;
    await importRoll(@ROLL@, 6);
    const all = page.store.visible().map((p) => p.id);
    // The third photo is developed, then the library shows again with it as
    // the current photo; every other photo is picked by mouse.
    key('Home'); key('ArrowRight'); key('ArrowRight'); key('d');
    await settled(0);
    click(document.querySelector('.view-btn[data-view="library"]'));
    await until(() => $('app').dataset.view === 'library', 'the library');
    click(cell(all[0]));
    click(cell(all[5]), { shiftKey: true });
    click(cell(all[2]), { ctrlKey: true });
    await result('chosen=' + choice());
    $('export').click();
    await exportTo();
    $('exportGo').click();
    await fileAppears('@NEVER@');  // the page ends here, killed while it exports
  }
  await until(() => root.classList.contains('boot-done') && !root.classList.contains('boot'), 'the page to be back', 60000);
  await until(() => !$('earlierBar').hidden && $('earlierBar').querySelector('.earlier-again'), 'the offer', 120000);
  await result('back=' + choice() + ' view=' + $('app').dataset.view);
  const bar = $('earlierBar').getBoundingClientRect();
  await result('offer=' + $('earlierBar').querySelector('.earlier-again').textContent + ' inView=' +
               (bar.top >= 0 && bar.bottom <= innerHeight));
  // The screenshot shows the grid as the photographer sees it: panels and thumbnails in.
  await page.panelsReady;
  await until(() => [...document.querySelectorAll('.thumb img')].every((i) => i.complete && i.naturalWidth > 0),
              'the thumbnails', 60000);
  await fileAppears('@SHOT_BACK@');
  click($('earlierBar').querySelector('.earlier-again'));
  await exportTo();
  await result('offered=' + page.store.selection().join(','));
  await fileAppears('@SHOT_SHEET@');
  const exported = new Promise((r) => $('exportResult').addEventListener('orv-exported', (e) => r(e.detail), { once: true }));
  $('exportGo').click();
  const d = await exported;
  await result('again=' + d.done.length + ' failed=' + d.failed.length);
  await fileAppears('@GO@');
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@CRASHED@", crashed.string());
    replaceAll(driver, "@NEVER@", never.string());
    replaceAll(driver, "@OUT@", out.string());
    replaceAll(driver, "@SHOT_BACK@", shotBack.string());
    replaceAll(driver, "@SHOT_SHEET@", shotSheet.string());
    replaceAll(driver, "@GO@", go.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // The first load's selection, current photo and anchor, kept to compare with what the reloaded
    // page reports.
    ASSERT_TRUE(waitForResult("chosen", 240s)) << log();
    const std::string chosen = reported("chosen");
    // The run's first photo has been asked for: the crash cuts the run there.
    ASSERT_TRUE(waitForLog("→ exportPhoto [", 120s)) << log();
    // Written before the kill, so the reloaded page's probe finds it and takes the reload branch.
    // The first load probed when the file was still absent.
    answer(crashed);
    killWebProcesses(app);
    // Waiting for the host's reload message makes sure a new page is coming before its results are
    // awaited.
    ASSERT_TRUE(waitForLog("el proceso de contenido de WebKit ha muerto: recargando")) << log();

    ASSERT_TRUE(waitForResult("back", 240s)) << log();
    // The reloaded page must report the same selection, current photo and anchor, in the library
    // view.
    EXPECT_EQ(reported("back"), chosen + " view=library") << log();
    ASSERT_TRUE(waitForResult("offer", 60s)) << log();
    const std::string offer = reported("offer");
    // The count in the offer varies with how far the cut run got, so only the text's start and end
    // are checked, along with its being in view.
    EXPECT_TRUE(offer.starts_with("Export the ") && offer.ends_with(" left out… inView=true")) << offer;
    screenshot("LibraryBackWithTheOffer");
    answer(shotBack);

    ASSERT_TRUE(waitForResult("offered", 120s)) << log();
    // What the cut run wrote, and what it left out: every chosen photo once.
    const std::vector<std::string> writtenBefore = filesIn(out);
    const std::string offered = reported("offered");
    // Commas plus one gives the number of ids: "p2,p5" gives 2, and an empty string gives 0.
    const int leftOut = offered.empty() ? 0 : int(std::count(offered.begin(), offered.end(), ',')) + 1;
    EXPECT_GE(leftOut, 1) << log();
    // Five photos were chosen: the shift-click takes all six and the ctrl-click drops the third.
    // So written and left out must add to five, for example 2 written and 3 offered.
    EXPECT_EQ(std::size_t(leftOut) + writtenBefore.size(), 5u) << offered;
    // The lambda splits the offered list at commas, and each id must appear in the chosen text.
    for (const std::string& id : [&] {
             std::vector<std::string> ids;
             std::stringstream in(offered);
             for (std::string id; std::getline(in, id, ',');) ids.push_back(id);
             return ids;
         }())
        EXPECT_NE(chosen.find(id), std::string::npos) << id << " was not chosen";
    screenshot("ExportSheetOnTheLeftOut");
    answer(shotSheet);

    ASSERT_TRUE(waitForResult("again", 240s)) << log();
    // The second run exports exactly the left-out photos, with none failed.
    EXPECT_EQ(reported("again"), std::to_string(leftOut) + " failed=0") << log();
    // The third negative, dropped from the selection, never appears. Each of the others appears
    // once, named after its source file with a jpg ending.
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"neg1.jpg", "neg2.jpg", "neg4.jpg", "neg5.jpg", "neg6.jpg"}));
    answer(go);
    EXPECT_EQ(finish(app), 0) << log();
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    EXPECT_EQ(pageErrors(), "");
}

// The host goes on watching through the crash: the page loaded again asks
// it, says the folder is watched, offers Stop, and a capture that lands then
// arrives in the grid with the status line naming it.
TEST_F(PageRun, TheWatchedFolderIsSaidAsWatchedAfterTheCrash) {
    const fs::path watched = work_ / "camara";
    fs::create_directories(watched);
    // A separate roll gives a ready negative to drop in later. It lies outside the watched folder,
    // so nothing arrives before the crash.
    const fs::path spare = negativeRoll("aparte", 1, 600, 400);
    ::setenv("ORV_TEST_PANEL_ANSWER", watched.c_str(), 1);
    const fs::path crashed = work_ / "crashed.png", never = work_ / "never.png";
    const fs::path shot = work_ / "shot.png", go = work_ / "go.png";
    // Split the same way as the first test: the first load starts the watch and blocks on
    // never.png, and the reloaded page must report the watch again and then receive the new photo.
    std::string driver = std::string(kWhichLoad) + R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const panel = panelBody('tether');
  const status = panel.querySelector('.orv-tether-status');
  const buttons = () => panel.querySelector('.orv-tether-start').disabled + ' ' + panel.querySelector('.orv-tether-stop').disabled;
  if (!reloaded) {
    click(panel.querySelector('.orv-tether-choose'));
    await until(() => panel.querySelector('.orv-tether-folder').value, 'the chosen folder');
    click(panel.querySelector('.orv-tether-start'));
    await until(() => status.textContent.startsWith('Watching: '), 'the watch');
    await result('watching=' + status.textContent + '|' + buttons());
    await fileAppears('@NEVER@');  // the page ends here, killed
  }
  await until(() => root.classList.contains('boot-done'), 'the page to be back', 60000);
  await until(() => status.textContent.startsWith('Watching: '), 'the watch said again', 60000);
  await result('back=' + status.textContent + '|' + buttons());
  await catalogHas(1);
  await until(() => status.textContent.startsWith('New photo: '), 'the status line');
  panel.parentElement.open = true;
  panel.querySelector('.orv-tether-folder').scrollIntoView({ block: 'start' });
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await result('arrived=' + status.textContent);
  await fileAppears('@SHOT@');
  click(panel.querySelector('.orv-tether-stop'));
  await until(() => status.textContent === 'Stopped', 'the stop');
  await result('stopped=' + buttons());
  await fileAppears('@GO@');
)JS";
    replaceAll(driver, "@CRASHED@", crashed.string());
    replaceAll(driver, "@NEVER@", never.string());
    replaceAll(driver, "@SHOT@", shot.string());
    replaceAll(driver, "@GO@", go.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("watching", 180s)) << log();
    // While watching, Start is disabled and Stop is enabled.
    EXPECT_EQ(reported("watching"), "Watching: " + watched.string() + "|true false");
    answer(crashed);
    killWebProcesses(app);
    ASSERT_TRUE(waitForLog("el proceso de contenido de WebKit ha muerto: recargando")) << log();
    ASSERT_TRUE(waitForResult("back", 180s)) << log();
    // The reloaded page reports the same folder and the same button states it showed before the
    // kill.
    EXPECT_EQ(reported("back"), "Watching: " + watched.string() + "|true false");
    // A capture lands whole after the crash: written beside the folder, then moved in.
    fs::copy_file(spare / "neg1.tif", work_ / "cap.tif");
    fs::rename(work_ / "cap.tif", watched / "cap.tif");
    ASSERT_TRUE(waitForResult("arrived", 180s)) << log();
    EXPECT_EQ(reported("arrived"), "New photo: cap.tif");
    screenshot("WatchedFolderAfterTheCrash");
    answer(shot);
    ASSERT_TRUE(waitForResult("stopped", 60s)) << log();
    // After Stop the buttons swap: Start is enabled and Stop is disabled.
    EXPECT_EQ(reported("stopped"), "false true");
    answer(go);
    EXPECT_EQ(finish(app), 0) << log();
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
