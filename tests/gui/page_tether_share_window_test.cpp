// The tether panel with its watched folder on a network share that stops
// answering, in the real window: the panel says so under Start and Stop (in
// both languages), the page goes on, and once the share answers the panel
// says it and the capture that arrived meanwhile comes in, once. Quitting
// while the share is silent again ends within 15 s. The share is the
// tests' own FUSE file system (StallingVolume).
#include "tests/gui/PageRun.h"
#include "tests/gui/TetherRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, TetherSaysAWatchedFolderOnASilentShareAndTakesItUpAgain) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", work_ / "nas");
    const fs::path watched = watchedFolderOn(nas);
    const fs::path spare = negativeRoll("aparte", 1, 600, 400);
    const fs::path stalled = work_ / "stalled.png", shotEn = work_ / "shot-en.png", shotEs = work_ / "shot-es.png",
                   released = work_ / "released.png", stalledAgain = work_ / "stalled-again.png";

    std::string driver = std::string(kTetherPanelParts) + R"JS(
  panel.querySelector('.orv-tether-folder').value = '@WATCHED@';
  click(panel.querySelector('.orv-tether-start'));
  await until(() => status.textContent.startsWith('Watching: '), 'the watch');
  await result('watching=' + status.textContent);
  await fileAppears('@STALLED@');
  await until(() => !msg.hidden && msg.textContent, 'the words of the silent share', 60000);
  // The page goes on meanwhile.
  const t0 = performance.now();
  await orvAction('diag', { msg: 'meanwhile' });
  await result('silent=' + msg.textContent + '|' + (performance.now() - t0 < 3000));
  await fileAppears('@SHOT_EN@');
  // The panel is mounted again in the other language: asked afresh each time.
  await setLang('es', { tellHost: false });
  await until(() => { ({ msg } = parts()); return !msg.hidden && msg.textContent.startsWith('La carpeta'); },
              'the words in Spanish');
  show();
  await result('silentEs=' + msg.textContent);
  await fileAppears('@SHOT_ES@');
  await setLang('en', { tellHost: false });
  await until(() => { ({ msg } = parts()); return !msg.hidden && msg.textContent.startsWith('The watched'); },
              'the words in English again');
  show();
  await result('silentEn=' + msg.textContent);
  await fileAppears('@RELEASED@');
  await until(() => { ({ status, msg } = parts()); return msg.hidden && status.textContent.startsWith('The watched folder answers again'); },
              'the share again', 60000);
  await result('back=' + status.textContent);
  await until(() => page.store.get().photos.some((p) => p.filename === 'late.tif'), 'what arrived meanwhile', 120000);
  await until(() => { ({ status } = parts()); return status.textContent.startsWith('New photo: '); }, 'the status line');
  await result('arrived=' + page.store.get().photos.filter((p) => p.filename === 'late.tif').length + '|' +
               status.textContent);
  await fileAppears('@STALLED_AGAIN@');
  await until(() => { ({ msg } = parts()); return !msg.hidden && msg.textContent; }, 'the words again', 60000);
  await result('silentAgain=' + msg.textContent);
)JS";
    replaceAll(driver, "@WATCHED@", watched.string());
    replaceAll(driver, "@STALLED@", stalled.string());
    replaceAll(driver, "@SHOT_EN@", shotEn.string());
    replaceAll(driver, "@SHOT_ES@", shotEs.string());
    replaceAll(driver, "@RELEASED@", released.string());
    replaceAll(driver, "@STALLED_AGAIN@", stalledAgain.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("watching")) << log();
    nas.stall(orv::test::StallingVolume::Stall::everything);
    answer(stalled);
    ASSERT_TRUE(waitForResult("silent", 120s)) << log();
    // Written by another machine while this one cannot see the share.
    fs::copy_file(spare / "neg1.tif", nas.backing() / "roll" / "late.tif");
    screenshot("TetherShareSilent");
    answer(shotEn);
    ASSERT_TRUE(waitForResult("silentEs", 120s)) << log();
    screenshot("TetherShareSilentEs");
    answer(shotEs);
    // Released only once the panel, mounted again, said it in English.
    ASSERT_TRUE(waitForResult("silentEn", 120s)) << log();
    nas.release();
    answer(released);
    ASSERT_TRUE(waitForResult("arrived", 180s)) << log();
    screenshot("TetherShareBack");
    nas.stall(orv::test::StallingVolume::Stall::everything);
    answer(stalledAgain);
    ASSERT_TRUE(waitForResult("silentAgain", 120s)) << log();
    // The driver ends and the application quits while the share is silent:
    // its run ends within 15 s. (Threads of it inside a request the share
    // already took are held by the kernel until the share answers, and only
    // then is the process gone.)
    EXPECT_TRUE(runEnds(app, 15s));
    nas.release();
    EXPECT_EQ(finish(app), 0);

    const std::string silent =
        "The watched folder is on a disk that does not answer: what arrives will come in once it answers.";
    EXPECT_EQ(reported("watching"), "Watching: " + watched.string());
    EXPECT_EQ(reported("silent"), silent + "|true");
    EXPECT_EQ(reported("silentEn"), silent);
    EXPECT_EQ(reported("silentEs"),
              "La carpeta vigilada está en un disco que no responde: lo que llegue entrará cuando responda.");
    EXPECT_EQ(reported("back"), "The watched folder answers again: what arrived meanwhile is coming in.");
    EXPECT_EQ(reported("arrived"), "1|New photo: late.tif");
    EXPECT_EQ(reported("silentAgain"), silent);
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
