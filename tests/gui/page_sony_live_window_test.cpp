// The tether panel's Sony row and live view together in the real page, on a
// simulated body whose live frames are a colour-negative wedge on a light
// table: Connect brings the body's frames in as positives, a click on the
// clear film measures the base and shows the result line, and after
// Disconnect the picture stays hidden, even for a frame still on its way.
#include <fstream>

#include "tests/gui/LivePicture.h"
#include "tests/gui/PageRun.h"
#include "tests/support/live_frames.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, SonyBodyFramesConvertMeasureTheBaseAndStopWithTheBody) {
    const fs::path sim = work_ / "sim";
    fs::create_directories(sim / "live");
    orv::test::writeJpeg(sim / "live" / "frame0.jpg", orv::test::wedgeOnTable(1024, 680));
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live"}]})";
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);

    const std::string driver = R"JS(
  await page.panelsReady;
  const panel = panelBody('tether');
  panel.parentElement.open = true;
  const q = (sel) => panel.querySelector(sel);
  const img = q('.orv-tether-live');
  const answer = q('.orv-tether-base-result');
)JS" + std::string(kClearRedJs) + R"JS(
  click(q('.orv-sony-connect'));
  await until(() => q('.orv-sony-state').textContent.includes('ILCE-7M3'), 'the connection', 60000);
  await until(() => !img.hidden && img.complete && img.naturalWidth === 1024, 'the body\'s first frame', 60000);
  await result('frame=' + img.naturalWidth + 'x' + img.naturalHeight + ' ' + (clearRed() < 100));
  const r = img.getBoundingClientRect();
  click(img, { clientX: r.left + r.width * 0.5, clientY: r.top + r.height * 0.2 });
  await until(() => answer.dataset.ok === 'true', 'the base measured');
  await result('base=' + answer.textContent);
  const lastFrame = img.src.slice(img.src.indexOf(',') + 1);
  click(q('.orv-sony-disconnect'));
  await until(() => q('.orv-sony-state').textContent === '' && img.hidden, 'the body gone');
  // A frame that was already on its way when the body went.
  window._tetherLiveFrame(lastFrame);
  await sleep(300);
  await result('off=' + img.hidden);
)JS";
    const bool ran = drive(driver, work_, "off", 180s);
    ::unsetenv("ORV_CAMERA_SIM");
    ASSERT_TRUE(ran) << log();
    EXPECT_EQ(reported("frame"), "1024x680 true");
    const std::string base = reported("base");
    EXPECT_EQ(base.rfind("dR ", 0), 0u) << base;
    EXPECT_NE(base.find(" · n "), std::string::npos) << base;
    EXPECT_EQ(reported("off"), "true");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
