// Two lines of the tether panel, in the real window and in both languages:
// a start refused because the folder's share did not answer says so under
// Start only until the share answers, then that it answers and Start may be
// pressed; and a capture that is a photo already, saved again as a cut file,
// is said to keep its photo as it was, not to have failed to import; what
// the decoder said comes after the page's own words.
#include "tests/gui/PageRun.h"
#include "tests/gui/TetherRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, TetherSaysWhenTheDiskOfARefusedFolderAnswersAgain) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", work_ / "nas");
    const fs::path watched = watchedFolderOn(nas);
    const fs::path stalled = work_ / "stalled.png", released = work_ / "released.png", shot = work_ / "shot.png";

    std::string driver = std::string(kTetherPanelParts) + R"JS(
  await fileAppears('@STALLED@');
  panel.querySelector('.orv-tether-folder').value = '@WATCHED@';
  click(panel.querySelector('.orv-tether-start'));
  await until(() => !msg.hidden && msg.textContent, 'the refusal', 120000);
  show();
  await result('refused=' + msg.textContent + '|' + panel.querySelector('.orv-tether-start').disabled);
  await result('refusedColour=' + getComputedStyle(msg).color);
  await fileAppears('@RELEASED@');
  await until(() => msg.textContent.startsWith('That folder answers'), 'the disk again', 60000);
  await result('answers=' + msg.textContent);
  await result('answersColour=' + getComputedStyle(msg).color);
  await setLang('es', { tellHost: false });
  await until(() => { ({ msg } = parts()); return msg.textContent.startsWith('Esa carpeta responde'); },
              'the words in Spanish');
  show();
  await result('answersEsColour=' + getComputedStyle(msg).color);
  await result('answersEs=' + msg.textContent);
  await fileAppears('@SHOT@');
  await setLang('en', { tellHost: false });
  ({ panel, status, msg } = parts());
  show();
  // Mounted anew, the panel shows the folder last typed; this one was set, not typed.
  panel.querySelector('.orv-tether-folder').value = '@WATCHED@';
  click(panel.querySelector('.orv-tether-start'));
  await until(() => status.textContent.startsWith('Watching: '), 'the watch', 60000);
  await result('watching=' + msg.hidden + '|' + status.textContent);
)JS";
    replaceAll(driver, "@WATCHED@", watched.string());
    replaceAll(driver, "@STALLED@", stalled.string());
    replaceAll(driver, "@RELEASED@", released.string());
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    nas.stall(orv::test::StallingVolume::Stall::everything);
    answer(stalled);
    ASSERT_TRUE(waitForResult("refused", 180s)) << log();
    std::this_thread::sleep_for(1500ms);  // the window shows the last change a moment later
    screenshot("TetherRefusedSilent");
    nas.release();
    answer(released);
    ASSERT_TRUE(waitForResult("answersEs", 120s)) << log();
    std::this_thread::sleep_for(1500ms);
    screenshot("TetherRefusedAnswersEs");
    answer(shot);
    ASSERT_TRUE(waitForResult("watching", 120s)) << log();
    EXPECT_EQ(finish(app), 0);

    EXPECT_EQ(reported("refused"),
              "That folder is on a disk that does not answer: wait until it answers, or choose another folder.|false");
    EXPECT_EQ(reported("answers"), "That folder answers again: press Start to watch it.");
    EXPECT_EQ(reported("answersEs"), "Esa carpeta responde de nuevo: pulsa Empezar para vigilarla.");
    // The refusal reads as one; the news that clears it does not, in either language.
    EXPECT_EQ(reported("refusedColour"), "rgb(224, 122, 106)");
    EXPECT_EQ(reported("answersColour"), "rgb(159, 199, 154)");
    EXPECT_EQ(reported("answersEsColour"), "rgb(159, 199, 154)");
    EXPECT_EQ(reported("watching"), "true|Watching: " + watched.string());
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(PageRun, TetherSaysAPhotoStaysAsItWasWhenItsFileWillNotReadAgain) {
    const fs::path watched = work_ / "camara";
    fs::create_directories(watched);
    const fs::path shot = work_ / "shot.png";
    std::string driver = std::string(kTetherPanelParts) + R"JS(
  panel.querySelector('.orv-tether-folder').value = '@DIR@';
  click(panel.querySelector('.orv-tether-start'));
  await until(() => status.textContent.startsWith('Watching: '), 'the watch');
  await result('watching=1');
  await until(() => page.store.get().photos.some((p) => p.filename === 'toma.jpg'), 'the photo', 120000);
  await result('photo=1');
  const lines = () => [...parts().failures.querySelectorAll('li')].map((li) => li.textContent);
  await until(() => lines().length === 2, 'both failures', 120000);
  parts().failures.scrollIntoView({ block: 'center' });
  await result('failed=' + lines().sort().join('|'));
  await setLang('es', { tellHost: false });
  await until(() => lines().length === 2 && lines().some((l) => l.startsWith('No se pudo leer')), 'the words in Spanish');
  show();
  parts().failures.scrollIntoView({ block: 'center' });
  await result('failedEs=' + lines().sort().join('|') + '|' +
               page.store.get().photos.filter((p) => p.filename === 'toma.jpg').length);
  await fileAppears('@SHOT@');
  await result('done=1');
)JS";
    replaceAll(driver, "@DIR@", watched.string());
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("watching")) << log();

    // Each moved in whole, as a capture program that renames its file into place.
    const JpegCapture capture = jpegCapture(work_);
    fs::rename(capture.whole, watched / "toma.jpg");
    ASSERT_TRUE(waitForResult("photo", 180s)) << log();
    // Saved again, cut short: the photo's file and a new file alike.
    for (const char* name : {"toma.jpg", "nueva.jpg"}) handOver(work_, watched, name, capture.cut);
    ASSERT_TRUE(waitForResult("failedEs", 240s)) << log();
    std::this_thread::sleep_for(1500ms);
    screenshot("TetherPhotoKeptEs");
    answer(shot);
    ASSERT_TRUE(waitForResult("done", 60s)) << log();
    EXPECT_EQ(finish(app), 0);

    // The page's own words in its language, the decoder's text after them.
    EXPECT_EQ(reported("failed"),
              "Could not import: nueva.jpg — it could not be read as a photo (Premature end of JPEG file)|"
              "The new state of toma.jpg could not be read: the photo stays as it was — it could not be read as a "
              "photo (Premature end of JPEG file)");
    EXPECT_EQ(reported("failedEs"),
              "No se pudo importar: nueva.jpg — no se pudo leer como foto (Premature end of JPEG file)|"
              "No se pudo leer el nuevo estado de toma.jpg: la foto sigue como estaba — no se pudo leer como foto "
              "(Premature end of JPEG file)|1");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
