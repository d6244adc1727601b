// A release of the Sony row that brings no picture says why, in words, with
// the camera's number kept for support: the simulated body has no shot to
// give and answers as a body that does not take a release from the computer.
// Said in English, then again in Spanish after a language switch.
#include <fstream>

#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, AFailedShotSaysWhatTheCamerasCodeMeans) {
    const fs::path sim = work_ / "sim";
    fs::create_directories(sim / "live");
    orv::test::writeJpeg(sim / "live" / "f1.jpg", orv::test::syntheticNegative(64, 48));
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live","shots":[]}]})";
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);

    const fs::path shot = work_ / "shot.png";
    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  if (document.documentElement.lang !== 'en') $('lang').click();
  await until(() => panelBody('tether').querySelector('.orv-tether-start').textContent === 'Start', 'English');
  const q = (sel) => panelBody('tether').querySelector(sel);
  click(q('.orv-sony-connect'));
  await until(() => q('.orv-sony-state').textContent.includes('ILCE-7M3'), 'the connection', 60000);
  click(q('.orv-sony-shoot'));
  // Said right under Shoot, where the photographer looks, not below the
  // camera's property selects.
  const said = () => q('.orv-sony-shot-msg');
  await until(() => said() && said().textContent.startsWith('The shutter was not released'), 'the failed shot');
  await result('en=' + said().textContent);
  await result('gap=' + Math.round(said().getBoundingClientRect().top - q('.orv-sony-shoot').getBoundingClientRect().bottom));
  $('lang').click();
  await until(() => q('.orv-tether-start') && q('.orv-tether-start').textContent === 'Empezar', 'Spanish');
  await until(() => said().textContent.startsWith('No se pudo disparar'), 'the same words in Spanish');
  panelBody('tether').parentElement.open = true;
  said().scrollIntoView({ block: 'center' });
  await result('es=' + said().textContent);
  await fileAppears('@SHOT@');
  click(q('.orv-sony-disconnect'));
  await until(() => q('.orv-sony-state').textContent === '', 'the disconnection');
  await result('off=1');
)JS";
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    const bool said = waitForResult("es", 180s);
    if (said) {
        std::this_thread::sleep_for(500ms);  // the window shows the scroll a moment later
        screenshot("ShotReasonUnderShoot");
    }
    answer(shot);
    const bool ran = said && waitForResult("off", 180s) && finish(app) == 0;
    ::unsetenv("ORV_CAMERA_SIM");
    ASSERT_TRUE(ran) << log();
    EXPECT_EQ(reported("en"), "The shutter was not released: the camera does not take a release from the computer in "
                              "its present mode (error -6)");
    EXPECT_EQ(reported("es"), "No se pudo disparar: la cámara no acepta disparar desde el ordenador en su modo actual "
                              "(error -6)");
    const double gap = number(reported("gap"));
    EXPECT_GE(gap, 0);
    EXPECT_LE(gap, 24) << "the reason sits right under Shoot";
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
