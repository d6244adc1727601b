// The tether panel's Sony row in the real page, on a simulated body: Connect
// finds and connects it, its live image shows, a property select writes the
// camera and reads back, a focus step is accepted, a shot arrives as a new
// photo, and Disconnect clears the row.
#include <fstream>

#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test writes a simulated camera folder, points the application at it through ORV_CAMERA_SIM,
// runs the page driver, and then checks what each result('key=…') call reported under that key.
TEST_F(PageRun, SonyRowConnectsShootsAndDrivesTheSimulatedBody) {
    const fs::path sim = work_ / "sim";
    fs::create_directories(sim / "live");
    // neg.jpg is the file the simulated body hands over as its one shot, DSC00001.JPG. The 64×48
    // live frame has a width no other image on the page has, so naturalWidth === 64 proves the
    // live image is the camera's.
    orv::test::writeJpeg(sim / "neg.jpg", orv::test::syntheticNegative(300, 200));
    orv::test::writeJpeg(sim / "live" / "f1.jpg", orv::test::syntheticNegative(64, 48));
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live",
      "shots":[{"name":"DSC00001.JPG","file":"neg.jpg"}]}]})";
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);

    // After a write, the select is rebuilt from what the camera reads back. So the read-back wait
    // asks for a different element (s !== fnumber) holding 2200, not the select the driver edited.
    // The focus result is 'ok' unless the status line contains '('; in that case the whole status
    // text is reported instead.
    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const panel = panelBody('tether');
  const q = (sel) => panel.querySelector(sel);
  const status = q('.orv-tether-status');
  click(q('.orv-sony-connect'));
  await until(() => q('.orv-sony-state').textContent.includes('ILCE-7M3'), 'the connection', 60000);
  const live = q('.orv-tether-live');
  await until(() => !live.hidden && live.complete && live.naturalWidth === 64, 'the live image');
  const fnumber = await until(() => q('.orv-sony-prop[data-prop="fnumber"]'), 'the aperture select');
  await result('props=' + fnumber.value + '|' + [...fnumber.options].map((o) => o.value).join(','));
  // The values as a photographer reads them.
  const texts = (k) => { const s = q('.orv-sony-prop[data-prop="' + k + '"]'); return s ? [...s.options].map((o) => o.textContent).join(',') : '-'; };
  await result('shown=' + texts('fnumber') + '|' + texts('shutter') + '|' + texts('iso'));
  fnumber.value = '2200';
  fnumber.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => { const s = q('.orv-sony-prop[data-prop="fnumber"]'); return s && s !== fnumber && s.value === '2200'; },
              'the value read back');
  click(panel.querySelector('.orv-sony-focus[data-step="-3"]'));
  await sleep(300);
  await result('focus=' + (status.textContent.includes('(') ? status.textContent : 'ok'));
  click(q('.orv-sony-shoot'));
  await until(() => page.store.get().photos.length === 1, 'the shot', 60000);
  await result('shot=' + page.store.get().photos.map((p) => p.filename).join(','));
  // The session takes the settings of the photo chosen; the panel says so.
  const shotId = page.store.get().photos[0].id;
  page.store.setSelection([shotId], shotId);
  page.store.setCurrent(shotId);
  click(q('.orv-tether-session-from'));
  await until(() => q('.orv-tether-session-info').textContent.includes('DSC00001.JPG'), 'the session settings');
  click(q('.orv-tether-session-clear'));
  await until(() => !q('.orv-tether-session-info').textContent.includes('DSC00001.JPG'), 'no session settings');
  await result('session=ok');
  click(q('.orv-sony-disconnect'));
  await until(() => q('.orv-sony-state').textContent === '' && !q('.orv-sony-prop'), 'the cleared row');
  await result('off=' + live.hidden);
)JS";
    // The environment variable is cleared before any assertion, because a failing ASSERT returns
    // at once and would otherwise leave the simulation set for later tests in the process.
    const bool ran = drive(driver, work_, "off", 180s);
    ::unsetenv("ORV_CAMERA_SIM");
    ASSERT_TRUE(ran) << log();
    // Aperture values travel as hundredths of the f-number. For example, 280 is shown as f/2.8 and
    // 2200 as f/22, as the next check confirms.
    EXPECT_EQ(reported("props"), "280|280,400,560,800,1100,1600,2200");
    // Only the text before the first '|' is compared, which is the aperture labels. The shutter
    // and ISO labels are reported but not checked.
    EXPECT_EQ(reported("shown").substr(0, reported("shown").find('|')), "f/2.8,f/4,f/5.6,f/8,f/11,f/16,f/22");
    EXPECT_EQ(reported("session"), "ok");
    EXPECT_EQ(reported("focus"), "ok");
    EXPECT_EQ(reported("shot"), "DSC00001.JPG");
    EXPECT_EQ(reported("off"), "true");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
