// The frame panel in the develop view of the real page: Auto frame on a
// scan of a framed negative stores the picture's crop, the preview shown
// changes to it at once, and the page's undo takes the crop back.
#include "tests/gui/PageRun.h"

#include "tests/support/frame_fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, AutoFrameStoresTheCropAndTheDevelopViewShowsIt) {
    const fs::path roll = work_ / "marcos";
    fs::create_directories(roll);
    orv::test::writeTiff(roll / "framed.tif", orv::test::framedNegative({}));

    const std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 1);
  key('Home');
  key('d');
  let n = await settled(0);
  const img = $('devImg');
  const id = page.store.get().photos[0].id;
  await result('before=' + (await mean(img)).toFixed(2) + ' ' + JSON.stringify(page.store.photo(id).crop || ''));

  const panel = document.querySelector('#developPanels details[data-panel="frame"] .panel-body');
  const out = panel.querySelector('.panel-reply');
  click(panel.querySelector('[data-action="autoFrame"]'));
  await until(() => out.textContent.startsWith('Frame: '), 'the frame', 60000);
  n = await settled(n);
  await result('crop=' + page.store.photo(id).crop);
  await result('framed=' + (await mean(img)).toFixed(2) + ' undo=' + !$('devUndo').disabled);

  key('z', { ctrlKey: true });
  n = await settled(n);
  await page.develop.flush();
  await page.store.refresh();
  await result('undone=' + (await mean(img)).toFixed(2) + ' ' + JSON.stringify(page.store.photo(id).crop || ''));
)JS";
    ASSERT_TRUE(drive(driver, roll, "undone")) << log();

    const std::string before = reported("before"), framed = reported("framed"), undone = reported("undone");
    EXPECT_EQ(before.substr(before.find(' ') + 1), "\"\"");
    // The picture of the fixture spans 90…810 of 900 and 60…540 of 600.
    EXPECT_EQ(reported("crop").rfind("[0.08", 0), 0u) << reported("crop");
    // Cropping the clear film (black once converted) away brightens the picture shown.
    const double m0 = number(before.substr(0, before.find(' '))), m1 = number(framed.substr(0, framed.find(' ')));
    EXPECT_GT(m1, m0 + 3.0) << log();
    EXPECT_NE(framed.find("undo=true"), std::string::npos);
    EXPECT_NEAR(number(undone.substr(0, undone.find(' '))), m0, 0.5);
    EXPECT_EQ(undone.substr(undone.find(' ') + 1), "\"\"");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
