// Pictures a camera took that did not arrive, in the tether panel of the real
// page on the simulated camera: a copy the body cannot give, and a copy that
// arrives cut short (a JPEG that ends early), are listed under the status
// line with why, and stay listed after the statuses and the photo that come
// next, until the photographer marks them seen.
#include <fstream>

#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, PicturesThatDidNotArriveStayListedWithWhyUntilSeen) {
    const fs::path sim = work_ / "sim";
    fs::create_directories(sim);
    orv::test::writeJpeg(sim / "neg.jpg", orv::test::syntheticNegative(300, 200));
    // The same picture cut at half its bytes, as a copy that stopped early.
    orv::test::writeJpeg(sim / "cut.jpg", orv::test::syntheticNegative(300, 200));
    fs::resize_file(sim / "cut.jpg", fs::file_size(sim / "cut.jpg") / 2);
    // One after the other, each once the one before is through: "gone.jpg"
    // is not in the simulation folder, so the body cannot give that copy.
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"Nikon Z 6",
       "adds":[{"after":0.5,"name":"DSC00001.JPG","file":"gone.jpg"},
               {"after":1.0,"name":"DSC00002.JPG","file":"cut.jpg"},
               {"after":1.5,"name":"DSC00003.JPG","file":"neg.jpg"}]}]})";
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);

    const fs::path shot = work_ / "shot.png";
    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const panel = panelBody('tether');
  const q = (sel) => panel.querySelector(sel);
  const status = q('.orv-tether-status');
  const failures = q('.orv-tether-failures');
  click(q('.orv-tether-cam-search'));
  await until(() => panel.querySelectorAll('.orv-tether-cam').length === 1, 'the camera list');
  click(q('.orv-tether-cam-use'));
  // The good picture comes last: by then the status line has moved on twice.
  await until(() => page.store.get().photos.length === 1 && status.textContent.includes('DSC00003.JPG'),
              'the photo after the failures', 120000);
  await until(() => [...failures.querySelectorAll('li')].length === 2, 'both failures listed', 120000);
  await result('status=' + status.textContent);
  await result('listed=' + !failures.hidden + '|' +
               [...failures.querySelectorAll('li')].map((li) => li.textContent).join('|'));
  panel.parentElement.open = true;
  failures.scrollIntoView({ block: 'center' });
  await fileAppears('@SHOT@');
  click(failures.querySelector('.orv-tether-failures-seen'));
  await until(() => failures.hidden, 'the failures put away');
  await result('seen=' + failures.hidden + ' ' + failures.querySelectorAll('li').length);
  click(q('.orv-tether-cam-stop'));
  await until(() => panel.querySelectorAll('.orv-tether-cam').length === 0, 'the emptied list');
  await result('stopped=' + status.textContent);
)JS";
    replaceAll(driver, "@SHOT@", shot.string());
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("listed", 240s)) << log();
    screenshot("TetherLostPicturesKept");
    answer(shot);
    ASSERT_TRUE(waitForResult("stopped", 120s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_CAMERA_SIM");

    EXPECT_EQ(reported("status").find("Download failed"), std::string::npos) << reported("status");
    EXPECT_EQ(reported("listed"),
              "true|Download failed: no se pudo leer el archivo de la cámara (-7)"
              "|Could not import: DSC00002.JPG — it could not be read as a photo (Premature end of JPEG file)");
    EXPECT_EQ(reported("seen"), "true 0");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
