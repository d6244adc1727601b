// The live view in the tether panel of the real page, with a folder of JPEG
// frames standing in for the camera: the picture shows the wedge as a
// positive, the switch "Positivo en directo" turns it back into the negative
// and on again, and a click on the clear film measures the base (a click on
// the light table says so).
#include "tests/gui/LivePicture.h"
#include "tests/gui/PageRun.h"
#include "tests/support/live_frames.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, TetherLiveViewShowsPositivesAndMeasuresTheBase) {
    const fs::path live = work_ / "live";
    fs::create_directories(live);
    orv::test::writeJpeg(live / "frame0.jpg", orv::test::wedgeOnTable(1024, 680));
    ::setenv("ORV_TEST_LIVE_FRAMES", live.c_str(), 1);

    const std::string driver = R"JS(
  await page.panelsReady;
  const panel = panelBody('tether');
  panel.parentElement.open = true;
  const img = panel.querySelector('.orv-tether-live');
  const positive = panel.querySelector('.orv-tether-live-positive');
  const answer = panel.querySelector('.orv-tether-base-result');
)JS" + std::string(kClearRedJs) + R"JS(
  await until(() => !img.hidden && img.naturalWidth > 0, 'the first live frame');
  await result('frame=' + img.naturalWidth + 'x' + img.naturalHeight + ' ' + positive.checked + ' ' + (clearRed() < 100));
  positive.click();
  await until(() => img.naturalWidth > 0 && clearRed() > 150, 'the negative as the camera sends it');
  positive.click();
  await until(() => img.naturalWidth > 0 && clearRed() < 100, 'the positive again');
  await result('switched=' + positive.checked);
  const at = (fx, fy) => {
    const r = img.getBoundingClientRect();
    click(img, { clientX: r.left + r.width * fx, clientY: r.top + r.height * fy });
  };
  at(0.5, 0.2);
  await until(() => answer.dataset.ok === 'true', 'the base measured');
  await result('base=' + answer.textContent);
  at(0.03, 0.03);
  await until(() => answer.dataset.ok === 'false', 'the light table');
  await result('table=' + answer.textContent);
)JS";
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("table", 180s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_LIVE_FRAMES");

    EXPECT_EQ(reported("frame"), "1024x680 true true");
    EXPECT_EQ(reported("switched"), "true");
    const std::string base = reported("base");
    EXPECT_EQ(base.rfind("dR ", 0), 0u) << base;
    EXPECT_NE(base.find(" · n 9"), std::string::npos) << base;
    EXPECT_EQ(reported("table"), "That is the light table: click on the film");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
