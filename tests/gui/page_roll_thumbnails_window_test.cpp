// The grid follows a roll's conversion: after "Recalculate colour" the
// thumbnail a photographer sees of a converted frame is the new picture at
// once (its pixels, not only its address), and the listing of the next run
// names the new file.
#include "tests/gui/PageRun.h"

#include "tests/support/fixtures.h"
#include "tests/support/roll_fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, RecalculatedColourReachesTheGridThumbnail) {
    // Two folders, so no roll has a pooled colour after the imports; the six
    // frames become one roll only afterwards. Five share a mask, the last
    // one's mask is off, so the roll's colour moves that frame.
    const fs::path a = work_ / "primero", b = work_ / "segundo";
    fs::create_directories(a);
    fs::create_directories(b);
    const std::array<float, 3> mask = {0.85f, 0.55f, 0.35f}, odd = {0.55f, 0.55f, 0.55f};
    for (int i = 1; i <= 6; ++i)
        orv::test::writeTiff((i <= 3 ? a : b) / ("neg" + std::to_string(i) + ".tif"),
                             orv::test::colourNegative(600, 400, {i, 0.0f, i == 6 ? odd : mask}));
    // The one-time regeneration of every thumbnail is done already.
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json", R"({"orvThumbEngineV":5})");

    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@A@, 3);
  await importRoll(@B@, 6);
  const panel = document.querySelector('#libraryPanels details[data-panel="rolls"] .panel-body');
  const button = (text) => [...panel.querySelectorAll('button')].find((b) => b.textContent === text);
  const [nameBox] = panel.querySelectorAll('input[type="text"]');
  const remade = new Set();
  on('_orvThumbRegenerated', (id) => { remade.add(id); });

  // One roll of all six, and every thumbnail made by the developed render
  // before the roll has a colour.
  window._orvCmdA();
  nameBox.value = 'Rollo uno';
  click(button('Assign'));
  await until(() => page.store.get().photos.every((p) => p.roll === 'Rollo uno'), 'the roll name');
  await result('polarity=' + page.store.get().photos.map((p) => p.isNegative + '/' + p.filmStock).join(','));
  // Marked as negatives, as the Photo menu does for a roll the import was unsure of.
  await orvAction('setNegativeBatch', { photoIds: page.store.get().photos.map((p) => p.id), value: true });
  await page.store.refresh();
  for (const p of page.store.get().photos) {
    await orvAction('refreshThumbnail', { photoId: p.id });
    page.library.bumpThumb(p.id);
  }
  const target = page.store.get().photos.find((p) => p.filename === 'neg6.tif');
  const img = () => document.querySelector(`#grid .thumb[data-id="${target.id}"] img`);
  const shown = async () => {
    await until(() => img() && img().getAttribute('src') && img().complete && img().naturalWidth > 0, 'the thumbnail');
    const { g, w, h } = await drawn(img());
    const d = g.getImageData(0, 0, w, h).data;
    const m = [0, 0, 0];
    for (let i = 0; i < d.length; i += 4) for (let c = 0; c < 3; c++) m[c] += d[i + c];
    return m.map((v) => v / (d.length / 4));
  };
  const before = await shown();
  const srcBefore = img().getAttribute('src');

  click(document.querySelector(`.thumb[data-id="${target.id}"]`));
  remade.clear();
  click(button('Recalculate colour'));
  await until(() => remade.has(target.id), 'the remade thumbnail', 120000);
  // The cell shows the remade file once its new address has loaded (a
  // listing that came meanwhile may have shown the old file at a new address).
  await until(() => !img().dataset.next && img().getAttribute('src') !== srcBefore, 'the new picture');
  const after = await shown();
  const moved = Math.max(...after.map((v, c) => Math.abs(v - before[c])));
  await result('frames=' + panel.querySelector('.orv-rolls-frames').textContent);
  await result('moved=' + moved.toFixed(2));
  await fileAppears(@GO@);  // the test has looked at the grid
  await result('remade=' + remade.size);
  const listed = await orvAction('getCatalog', {});
  const rec = listed.photos.find((p) => p.id === target.id);
  await result('listed=' + rec.thumbnailURL);
)JS";
    replaceAll(driver, "@A@", "'" + a.string() + "'");
    replaceAll(driver, "@B@", "'" + b.string() + "'");
    const fs::path go = work_ / "go.png";
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("moved", 300s)) << log();
    std::this_thread::sleep_for(2s);  // the window painted, for the eye
    screenshot("roll-thumbnails-recalculated");
    answer(go);
    ASSERT_TRUE(waitForResult("listed", 120s)) << log();
    EXPECT_EQ(finish(app), 0);

    EXPECT_EQ(reported("frames"), "6 frames");
    // The odd frame's thumbnail now shows the roll's colour: a clear change
    // in the mean of a channel, not a re-encoding of the same picture.
    EXPECT_GT(number(reported("moved")), 4.0) << log();
    EXPECT_EQ(reported("remade"), "6");
    // The listing names the thumbnail file as it is now.
    const std::string url = reported("listed");
    EXPECT_NE(url.find("?v="), std::string::npos) << url;
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
