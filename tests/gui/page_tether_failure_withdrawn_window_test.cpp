// The tether panel's failure list in the real page when a capture said to
// fail arrives after all: a program moved half a capture into the watched
// folder (final as far as anyone can tell, so its failure is listed), then
// moved the whole capture over it. The photo arrives and its line goes; the
// line of a file that really is no picture stays until it is seen.
#include "tests/gui/PageRun.h"
#include "tests/gui/TetherRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, TetherTakesBackTheFailureOfACaptureThatArrivesAfterAll) {
    const fs::path watched = work_ / "camara";
    fs::create_directories(watched);
    const fs::path shot = work_ / "shot.png";
    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const panel = panelBody('tether');
  panel.parentElement.open = true;
  const status = panel.querySelector('.orv-tether-status');
  panel.querySelector('.orv-tether-folder').value = '@DIR@';
  click(panel.querySelector('.orv-tether-start'));
  await until(() => status.textContent.startsWith('Watching: '), 'the watch');
  await result('watching=1');
  const failures = panel.querySelector('.orv-tether-failures');
  // A line reads "Could not import: NAME — why": the names, in order.
  const lines = () => [...failures.querySelectorAll('li')].map((li) => li.textContent);
  const listed = () => lines().map((l) => l.replace(/^[^:]*: /, '').replace(/ — .*$/, '')).sort().join(',');
  const saysWhy = () => lines().every((l) => / — \S/.test(l));
  await until(() => !failures.hidden && listed() === 'late.jpg,roto.jpg', 'both failures', 120000);
  failures.scrollIntoView({ block: 'center' });
  await result('listed=' + listed() + '|' + saysWhy());
  await until(() => status.textContent === 'New photo: late.jpg', 'the photo', 120000);
  await until(() => listed() === 'roto.jpg', 'the failure taken back');
  await catalogHas(1);
  failures.scrollIntoView({ block: 'center' });
  await result('arrived=' + listed() + '|' + failures.hidden + '|' + page.store.get().photos.length);
  await fileAppears('@SHOT@');
  await result('done=1');
)JS";
    replaceAll(driver, "@DIR@", watched.string());
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("watching")) << log();

    // Each moved in whole, as a capture program that renames its file into
    // place hands it over: the half capture and a file that is no picture.
    const JpegCapture capture = jpegCapture(work_);
    handOver(work_, watched, "late.jpg", capture.cut);
    handOver(work_, watched, "roto.jpg", std::vector<std::uint8_t>(4096, 'x'));
    ASSERT_TRUE(waitForResult("listed", 180s)) << log();
    EXPECT_EQ(reported("listed"), "late.jpg,roto.jpg|true");
    std::this_thread::sleep_for(1500ms);  // the window shows the last change a moment later
    screenshot("TetherFailureListed");

    fs::rename(capture.whole, watched / "late.jpg");
    ASSERT_TRUE(waitForResult("arrived", 180s)) << log();
    EXPECT_EQ(reported("arrived"), "roto.jpg|false|1");
    std::this_thread::sleep_for(1500ms);
    screenshot("TetherFailureTakenBack");
    answer(shot);
    ASSERT_TRUE(waitForResult("done", 60s)) << log();
    EXPECT_EQ(finish(app), 0);
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
