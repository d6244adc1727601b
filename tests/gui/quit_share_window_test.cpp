// Quitting the real window while its watched folder's share holds the read
// of a capture that came in: the top of the window says it waits for a photo
// of the watched folder (not of the camera), and the application's run ends
// within 15 s of the quit whatever the share does. The share is the tests'
// own FUSE file system (StallingVolume), stopped whole.
#include "tests/gui/PageRun.h"
#include "tests/gui/TetherRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST_F(PageRun, AQuitWhileTheWatchedFolderShareHoldsACaptureSaysSoAndEndsWithinTheBound) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", work_ / "nas");
    const fs::path watched = watchedFolderOn(nas);
    const fs::path spare = negativeRoll("aparte", 1, 600, 400);
    const fs::path held = work_ / "held.png", shot = work_ / "shot.png";
    // The share stops at the first read of the capture, after the watch has
    // seen it arrive and settle.
    nas.stallWhenOpened("w1.tif", orv::test::StallingVolume::Stall::everything);

    std::string driver = std::string(kTetherPanelParts) + R"JS(
  panel.querySelector('.orv-tether-folder').value = '@WATCHED@';
  click(panel.querySelector('.orv-tether-start'));
  await until(() => /^(Watching|Vigilando)/.test(status.textContent), 'the watch');
  await result('watching=' + status.textContent);
  await fileAppears('@HELD@');
  await result('asked=quit');
  orvAction('quitApp');  // never answers: the program ends
  const bar = $('quitBar');
  await until(() => bar && !bar.hidden && bar.textContent, 'the wait at the top', 30000);
  const r = bar.getBoundingClientRect();
  await result('bar=' + bar.textContent + '|' + (r.top >= 0 && r.bottom <= innerHeight && r.height > 0));
  await fileAppears('@SHOT@');
)JS";
    replaceAll(driver, "@WATCHED@", watched.string());
    replaceAll(driver, "@HELD@", held.string());
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("watching")) << log();
    // Saved by another program into the watched folder.
    fs::copy_file(spare / "neg1.tif", nas.backing() / "roll" / "w1.tif");
    const auto patience = Clock::now() + 120s;
    while (nas.held() == 0 && Clock::now() < patience) std::this_thread::sleep_for(50ms);
    ASSERT_GT(nas.held(), 0) << "the share holds the capture's read";
    answer(held);
    ASSERT_TRUE(waitForResult("asked", 60s)) << log();
    const auto quitAt = Clock::now();
    const bool barred = waitForResult("bar", 30s);
    if (barred) screenshot("QuitWaitsForTheWatchedFolder");
    answer(shot);
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - quitAt);
    const bool ended = runEnds(app, 15s - spent);
    std::printf("quit to the end of the run: %.2f s\n", std::chrono::duration<double>(Clock::now() - quitAt).count());
    EXPECT_TRUE(ended) << "the run still goes on 15 s after the quit";
    nas.release();
    EXPECT_EQ(finish(app), 0);
    ASSERT_TRUE(barred) << log();

    const std::string bar = reported("bar");
    const bool english = bar == "Saving 1 photo from the watched folder before quitting (up to 10 s)…|true";
    const bool spanish = bar == "Guardando 1 foto de la carpeta vigilada antes de salir (hasta 10 s)…|true";
    EXPECT_TRUE(english || spanish) << bar;
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
