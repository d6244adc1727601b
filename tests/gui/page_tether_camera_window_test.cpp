// The tether panel's camera row in the real page, on the simulated camera:
// Search lists the bodies with a Use button each, Use opens the chosen one
// and a picture shot on it arrives as a new photo; Stop empties the list.
#include <fstream>

#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, CameraRowListsUsesAndStopsTheSimulatedCameras) {
    const fs::path sim = work_ / "sim";
    fs::create_directories(sim);
    orv::test::writeJpeg(sim / "neg.jpg", orv::test::syntheticNegative(300, 200));
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"Nikon Z 6"},
      {"model":"Canon <b>EOS R</b>","card":[{"name":"OLD.JPG","file":"neg.jpg"}],
       "adds":[{"after":0.5,"name":"IMG_0001.JPG","file":"neg.jpg"}]}]})";
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);

    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const panel = panelBody('tether');
  const q = (sel) => panel.querySelector(sel);
  const status = q('.orv-tether-status');
  click(q('.orv-tether-cam-search'));
  await until(() => panel.querySelectorAll('.orv-tether-cam').length === 2, 'the camera list');
  const names = [...panel.querySelectorAll('.orv-tether-cam-name')].map((n) => n.textContent);
  await result('listed=' + names.join('|') + '|' + panel.querySelectorAll('.orv-tether-cam b').length);
  click(panel.querySelectorAll('.orv-tether-cam-use')[1]);
  await until(() => status.textContent.includes('IMG_0001.JPG') && page.store.get().photos.length === 1,
              'the new photo', 60000);
  await result('shot=' + page.store.get().photos.map((p) => p.filename).join(','));
  click(q('.orv-tether-cam-stop'));
  await until(() => panel.querySelectorAll('.orv-tether-cam').length === 0, 'the emptied list');
  await result('stopped=' + status.textContent);
)JS";
    const bool ran = drive(driver, work_, "stopped", 180s);
    ::unsetenv("ORV_CAMERA_SIM");
    ASSERT_TRUE(ran) << log();
    EXPECT_EQ(reported("listed"), "Nikon Z 6|Canon <b>EOS R</b>|0");
    EXPECT_EQ(reported("shot"), "IMG_0001.JPG");
    EXPECT_EQ(reported("stopped"), "Stopped");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
