// Retouching in the real page: a generated positive with a dark spot is
// developed, the retouch panel's heal mode takes the preview's pointer, a
// click on the spot adds a heal point that the render heals, the donor the
// render found is written back and stored with the edit, drawn over the
// picture, and undone with the view's own history; a drag lays a stroke;
// the dust slider changes the stored edits too.
#include "tests/gui/PageRun.h"

#include "tests/adjust/RetouchScene.h"
#include "tests/support/fixtures.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::test::RetouchScene;

// Turns a reported value into a double. An empty string gives -1 instead of letting stod throw.
double number(const std::string& s) { return s.empty() ? -1 : std::stod(s); }

// The script reports keyed results as it goes. The test waits only for framed, before its
// screenshot, and for refused, the last key; it checks every other key after the page has
// finished.
TEST_F(PageRun, HealsASpotClickedOnThePreviewAndKeepsItsDonor) {
    const fs::path roll = work_ / "Carrete 3";
    fs::create_directories(roll);
    // RetouchScene gives the picture and, in pixels, where its spot and scratch lie. Below, those
    // pixels become fractions of a 600×400 picture.
    orv::test::writePng(roll / "escena.png", RetouchScene::make());

    // spot() compares the mean of a 3×3 patch at the spot with the same patch 20 pixels higher,
    // 20/400 of the height. lum divides by 27, that is 9 pixels × 3 channels. The drag section
    // moves pointerId 2 in ten even steps from K0 to K1 at height KY.
    std::string driver = R"JS(
  await until(() => page.store.get().loaded, 'the first listing');
  window._orvHandleDrop([@ROLL@]);
  await catalogHas(1);
  await until(() => $('progress').hidden, 'the import to end');
  const id = page.store.get().photos[0].id;
  key('Home');
  key('d');
  let n = await settled(0);
  const img = $('devImg');
  // How far the spot stands out: its middle against the background above it,
  // averaged over a few pixels, on the picture shown.
  async function spot() {
    const { g, w, h } = await drawn(img);
    const lum = (fx, fy) => {
      const d = g.getImageData(Math.round(fx * w) - 1, Math.round(fy * h) - 1, 3, 3).data;
      let s = 0;
      for (let i = 0; i < d.length; i += 4) s += d[i] + d[i + 1] + d[i + 2];
      return s / 27;
    };
    return Math.abs(lum(@SX@, @SY@) - lum(@SX@, @SY@ - 20 / 400));
  }
  await result('spot0=' + (await spot()).toFixed(1));

  const panel = document.querySelector('#developPanels [data-panel="retouch"]');
  const mode = panel.querySelector('select[data-role="clickMode"]');
  const choose = (v) => { mode.value = v; mode.dispatchEvent(new Event('change', { bubbles: true })); };
  const press = (fx, fy, mods = {}) => {
    const r = img.getBoundingClientRect();
    const at = Object.assign({ bubbles: true, cancelable: true, pointerId: 1, button: 0,
                               clientX: r.left + fx * r.width, clientY: r.top + fy * r.height }, mods);
    img.dispatchEvent(new PointerEvent('pointerdown', at));
    img.dispatchEvent(new PointerEvent('pointerup', at));
  };
  // With no mode chosen the picture does not take clicks.
  press(@SX@, @SY@);
  await sleep(200);
  await result('unclaimed=' + ('healCount' in page.develop.stats().edits) + ' cursor=' + ($('devBox').style.cursor || 'none'));

  panel.querySelector('input[data-role="clickRadius"]').value = '0.02';
  choose('heal');
  await result('claimed=' + $('devBox').style.cursor);
  press(@SX@, @SY@);
  n = await settled(n);
  // The render's donor comes back as heal0dx/dy with heal0a, with no render of its own.
  await until(() => 'heal0dx' in page.develop.stats().edits, 'the donor written back');
  await page.develop.flush();
  await page.store.refresh();
  await result('stored=' + page.store.photo(id).edits);
  await result('spot1=' + (await spot()).toFixed(1));
  await result('list=' + panel.querySelector('ol[data-role="healPoints"]').textContent);

  // The point and its donor line are drawn over the picture.
  const layer = $('devBox').querySelector('canvas.dev-overlay');
  const ld = layer.getContext('2d').getImageData(0, 0, layer.width, layer.height).data;
  let lit = 0;
  for (let i = 3; i < ld.length; i += 4) if (ld[i] > 0) lit++;
  const lr = layer.getBoundingClientRect(), ir = img.getBoundingClientRect();
  await result('overlay=' + (lit > 20) + ' over=' + (Math.abs(lr.left - ir.left) < 1 && Math.abs(lr.width - ir.width) < 1) +
               ' hidden=' + layer.hidden);
  // The line runs from the point's circle to the donor: its middle is drawn.
  const e = page.develop.stats().edits, W = layer.width, H = layer.height;
  const ddx = e.heal0dx * W, ddy = e.heal0dy * H, len = Math.hypot(ddx, ddy), rad = e.heal0r * W;
  const f = (rad + (len - rad) / 2) / len;
  const mx = Math.round(e.heal0x * W + f * ddx), my = Math.round(e.heal0y * H + f * ddy);
  const md = layer.getContext('2d').getImageData(mx - 2, my - 2, 5, 5).data;
  let onLine = 0;
  for (let i = 3; i < md.length; i += 4) onLine = Math.max(onLine, md[i]);
  await result('line=' + (len > rad) + ' ' + (onLine > 100));

  // Undo takes the point back out with the view's history; redo returns it.
  key('z', { ctrlKey: true });
  n = await settled(n);
  await result('undone=' + ('healCount' in page.develop.stats().edits) + ' spot=' + (await spot()).toFixed(1) +
               ' list=' + panel.querySelector('ol[data-role="healPoints"]').children.length);
  key('Z', { ctrlKey: true, shiftKey: true });
  n = await settled(n);
  await result('redone=' + page.develop.stats().edits.healCount);

  // Mode off: the pointer goes back and a click adds nothing.
  choose('off');
  press(0.2, 0.2);
  await sleep(200);
  await result('released=' + ($('devBox').style.cursor || 'none') + ' count=' + page.develop.stats().edits.healCount);

  // The dust slider: drafts while it moves, one step kept when let go.
  const dust = panel.querySelector('input[data-key="dustAuto"]');
  for (const v of ['20', '60']) { dust.value = v; dust.dispatchEvent(new Event('input', { bubbles: true })); await sleep(10); }
  dust.dispatchEvent(new Event('change', { bubbles: true }));
  n = await settled(n);
  await page.develop.flush();
  await page.store.refresh();
  const kept = JSON.parse(page.store.photo(id).edits);
  await result('dust=' + kept.dustAuto + ' heal=' + kept.healCount);

  // Patches a panel cannot give are refused whole.
  // A drag along the scratch in heal mode lays one stroke of dabs.
  choose('heal');
  {
    const r = img.getBoundingClientRect();
    const at = (fx) => ({ bubbles: true, cancelable: true, pointerId: 2, button: 0,
                          clientX: r.left + fx * r.width, clientY: r.top + @KY@ * r.height });
    img.dispatchEvent(new PointerEvent('pointerdown', at(@K0@)));
    for (let k = 1; k <= 10; k++) img.dispatchEvent(new PointerEvent('pointermove', at(@K0@ + k * (@K1@ - @K0@) / 10)));
    img.dispatchEvent(new PointerEvent('pointerup', at(@K1@)));
  }
  n = await settled(n);
  const s = page.develop.stats().edits;
  const strokes = new Set();
  for (let i = 1; i < s.healCount; i++) strokes.add(s['heal' + i + 's']);
  await result('stroke=' + (s.healCount > 6) + ' ' + [...strokes].join(',') + ' ' + ('heal0s' in s));
  choose('off');

  // A red eye is one click: the mode ends with it, and a later click on the
  // picture adds nothing.
  choose('redeye');
  press(0.3, 0.3);
  n = await settled(n);
  await result('redeye=' + page.develop.stats().edits.redeyeCount + ' mode=' + mode.value +
               ' cursor=' + ($('devBox').style.cursor || 'none'));
  press(0.6, 0.6);
  await sleep(300);
  await result('redeyeAfter=' + page.develop.stats().edits.redeyeCount);

  // With a white frame around the picture, a click lands on the picture
  // where it was made, and its mark is drawn there, not out on the frame.
  page.develop.setPanelEdits({ frameStyle: 1, frameWidth: 10 });
  n = await settled(n);
  choose('redeye');
  press(0.2, 0.2);
  n = await settled(n);
  {
    const e = page.develop.stats().edits;
    // 10 % of the long side (600) on every side: 60 px of 720 × 520.
    const want = [(0.2 * 720 - 60) / 600, 1 - (0.2 * 520 - 60) / 400];
    const layer = $('devBox').querySelector('canvas.dev-overlay');
    const lr = layer.getBoundingClientRect(), ir = img.getBoundingClientRect();
    const g = layer.getContext('2d');
    const sx = layer.width / lr.width;
    const red = (fx, fy) => {
      const cx = Math.round((ir.left + fx * ir.width - lr.left) * sx), cy = Math.round((ir.top + fy * ir.height - lr.top) * sx);
      const d = g.getImageData(cx - 3, cy - 3, 7, 7).data;
      let hits = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 100 && d[i] > 200 && d[i + 1] < 140) hits++;
      return hits;
    };
    await result('framed=' + Math.abs(e.redeye1x - want[0]).toFixed(3) + ' ' + Math.abs(e.redeye1y - want[1]).toFixed(3) +
                 ' markAtClick=' + (red(0.2, 0.2) > 0) + ' markUnframed=' + (red(e.redeye1x, 1 - e.redeye1y) > 0));
  }
  await fileAppears(@SHOT@);

  await result('refused=' + page.develop.setPanelEdits({ exposure: 'x' }) + ',' +
               page.develop.setPanelEdits(JSON.parse('{"__proto__": 1}')) + ',' +
               page.develop.setPanelEdits({ exposure: 0.5, bad: NaN }) + ' exposure=' + ('exposure' in page.develop.stats().edits));
)JS";
    // Replaces every occurrence of key in driver, searching again from the start after each
    // replacement.
    auto put = [&](const std::string& key, const std::string& value) {
        for (auto at = driver.find(key); at != std::string::npos; at = driver.find(key)) driver.replace(at, key.size(), value);
    };
    put("@ROLL@", "'" + roll.string() + "'");
    // Scene pixels over 600 and 400 give fractions of the width and height, which press() and
    // spot() multiply by the shown size. For example, a spot at x = 300 becomes 0.500000.
    put("@SX@", std::to_string(double(RetouchScene::kSpotX) / 600));
    put("@SY@", std::to_string(double(RetouchScene::kSpotY) / 400));
    put("@KY@", std::to_string(double(RetouchScene::kScratchY) / 400));
    put("@K0@", std::to_string(double(RetouchScene::kScratchX0) / 600));
    put("@K1@", std::to_string(double(RetouchScene::kScratchX1) / 600));

    const fs::path shot = work_ / "shot.png";
    put("@SHOT@", "'" + shot.string() + "'");
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // framed comes right before the page waits on the shot path, so the frame and the red-eye mark
    // are on screen for the screenshot.
    ASSERT_TRUE(waitForResult("framed", 240s)) << log();
    screenshot("RedEyeMarkInsideTheFrame");
    answer(shot);
    // refused is the script's last result, so every earlier key has been reported by now.
    ASSERT_TRUE(waitForResult("refused", 240s)) << log();
    EXPECT_EQ(finish(app), 0);

    // The spot stands out before, hardly at all once healed, and again after undo.
    const double spot0 = number(reported("spot0")), spot1 = number(reported("spot1"));
    // Before healing, the spot stands more than 60 levels from its background; once healed, it
    // stands less than 15.
    ASSERT_GT(spot0, 60.0) << log();
    EXPECT_LT(spot1, 15.0) << log();
    // A press with no mode chosen adds no heal point and leaves the box without a cursor style.
    EXPECT_EQ(reported("unclaimed"), "false cursor=none");
    EXPECT_EQ(reported("claimed"), "crosshair");

    const std::string stored = reported("stored");
    // The stored edits must hold one heal point with the panel's radius of 0.02, and the donor
    // offset and heal0a that the render wrote back.
    for (const char* key : {"\"healCount\":1", "\"heal0x\":", "\"heal0y\":", "\"heal0r\":0.02", "\"heal0dx\":", "\"heal0dy\":",
                            "\"heal0a\":1"})
        EXPECT_NE(stored.find(key), std::string::npos) << key << " in " << stored;
    // The heal point list shows an arrow once the point has a donor.
    EXPECT_NE(reported("list").find("→"), std::string::npos) << reported("list");
    // The overlay has more than 20 drawn pixels, lines up with the picture within a pixel and is
    // shown.
    EXPECT_EQ(reported("overlay"), "true over=true hidden=false");
    // The donor lies beyond the circle's radius, and the line's midpoint between the circle's edge
    // and the donor is drawn with alpha above 100.
    EXPECT_EQ(reported("line"), "true true");
    // Every dab of the drag shares one new stroke number; the clicked point has none.
    EXPECT_EQ(reported("stroke"), "true 1 false");

    const std::string undone = reported("undone");
    EXPECT_EQ(undone.substr(0, undone.find(' ')), "false") << undone;
    // Takes the number between "spot=" and " list" from the undone line. After undo the spot must
    // stand out by more than 60 again.
    EXPECT_GT(number(undone.substr(undone.find("spot=") + 5, undone.find(" list") - undone.find("spot=") - 5)), 60.0) << undone;
    EXPECT_NE(undone.find("list=1"), std::string::npos) << undone;  // the "no points" line
    // Redo brings back the single point.
    EXPECT_EQ(reported("redone"), "1");
    // With the mode off the cursor style is cleared, and a press at 0.2, 0.2 leaves the count at
    // the redone point.
    EXPECT_EQ(reported("released"), "none count=1");
    // The slider's last value, 60, is what gets kept, and the heal point survives the dust change.
    EXPECT_EQ(reported("dust"), "60 heal=1");
    // Each call returns false: a string exposure, a __proto__ key, and a NaN beside a valid 0.5.
    // None sets exposure, not even the call that carries a valid value.
    EXPECT_EQ(reported("refused"), "false,false,false exposure=false");
    // One red-eye click sets the count to 1, turns the mode back off and clears the cursor.
    EXPECT_EQ(reported("redeye"), "1 mode=off cursor=none");
    // The later press at 0.6, 0.6 after the mode ended adds no second red eye.
    EXPECT_EQ(reported("redeyeAfter"), "1");
    // Within a hundredth of the picture, and drawn where it was clicked.
    const std::string framed = reported("framed");
    // With a 60 px frame on 720×520, a click at 0.2, 0.2 lands at 144, 104, so x = 84/600 = 0.14
    // and y = 1 − 44/400 = 0.89 are expected. Only x's error is parsed here.
    EXPECT_LT(number(framed.substr(0, framed.find(' '))), 0.01) << framed;
    // Red must be drawn at the clicked place, and none where the stored fractions would fall if
    // read against the framed picture.
    EXPECT_NE(framed.find("markAtClick=true markUnframed=false"), std::string::npos) << framed;
    EXPECT_EQ(pageErrors(), "");
}

// The spot view is the view's aid to the eye: its slider shows the spot
// picture in the develop view and is never kept, so no thumbnail or export
// becomes that grey picture. A record the page stored it in before opens
// without it.
TEST_F(PageRun, TheSpotViewSliderShowsTheSpotsAndIsNeverKept) {
    const fs::path roll = work_ / "Carrete 4";
    fs::create_directories(roll);
    const fs::path file = orv::test::writePng(roll / "escena.png", RetouchScene::make());
    // The record was stored with healVis 0.7 beside an exposure, as the page stored it before.
    const boost::json::array photos = {boost::json::object{
        {"id", "r1"}, {"path", file.string()}, {"filename", "escena.png"}, {"width", 600}, {"height", 400},
        {"edits", R"({"healVis":0.7,"exposure":0.2})"}}};
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(boost::json::object{{"photos", photos}}));

    // spots() calls the shown picture spots when its mean channel value is below 40, and picture
    // otherwise.
    const std::string driver = R"JS(
  await until(() => page.store.get().loaded && page.store.get().photos.length === 1, 'the catalog');
  key('Home');
  key('d');
  let n = await settled(0);
  const img = $('devImg');
  // The spot view is a dark grey picture: the shown picture's mean tells it.
  async function spots() {
    const { g, w, h } = await drawn(img);
    const d = g.getImageData(0, 0, w, h).data;
    let s = 0;
    for (let i = 0; i < d.length; i += 4) s += d[i] + d[i + 1] + d[i + 2];
    return s / (d.length / 4 * 3) < 40 ? 'spots' : 'picture';
  }
  const panel = document.querySelector('#developPanels [data-panel="retouch"]');
  const vis = panel.querySelector('input[data-key="healVis"]');
  await result('opened=' + await spots() + ' slider=' + vis.value + ' edits=' + ('healVis' in page.develop.stats().edits));

  for (const v of ['0.3', '0.8']) { vis.value = v; vis.dispatchEvent(new Event('input', { bubbles: true })); await sleep(10); }
  vis.dispatchEvent(new Event('change', { bubbles: true }));
  n = await settled(n);
  await result('moved=' + await spots() + ' edits=' + ('healVis' in page.develop.stats().edits) +
               ' history=' + !$('devUndo').disabled);
  await fileAppears(@GO@);

  // An edit made while the spots show is kept without them.
  const dust = panel.querySelector('input[data-key="dustAuto"]');
  dust.value = '30';
  dust.dispatchEvent(new Event('change', { bubbles: true }));
  n = await settled(n);
  await page.develop.flush();
  await page.store.refresh();
  await result('stored=' + page.store.photo('r1').edits + ' ' + await spots());

  // V takes the spot view away again, and the slider follows.
  key('v');
  n = await settled(n);
  await result('vkey=' + await spots() + ' slider=' + vis.value);
)JS";
    const fs::path go = work_ / "go.png";
    // A copy, since driver is const and replaceAll changes the string.
    std::string d = driver;
    replaceAll(d, "@GO@", "'" + go.string() + "'");
    const pid_t app = startPage(d);
    ASSERT_GT(app, 0);
    // moved is the last result before the page waits on go, so the spot view is on screen for the
    // screenshot.
    ASSERT_TRUE(waitForResult("moved", 240s)) << log();
    std::this_thread::sleep_for(1500ms);  // the window shows the last change a moment later
    screenshot("retouch-spot-view");
    answer(go);
    ASSERT_TRUE(waitForResult("vkey", 240s)) << log();
    EXPECT_EQ(finish(app), 0);

    // The stored healVis is dropped when the record opens: the picture shows, the slider reads 0,
    // and the edits lack the key.
    EXPECT_EQ(reported("opened"), "picture slider=0 edits=false");
    // Moving the slider shows the spots but adds neither an edit nor an undo step.
    EXPECT_EQ(reported("moved"), "spots edits=false history=false");
    const std::string stored = reported("stored");
    // healVis is not written, while the new dust value and the exposure loaded with the record are
    // both kept.
    EXPECT_EQ(stored.find("healVis"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"dustAuto\":30"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"exposure\":0.2"), std::string::npos) << stored;
    // The last word of stored comes from spots(): the spot view stays on across the dust change.
    EXPECT_EQ(stored.substr(stored.rfind(' ') + 1), "spots");
    // V turns the spot view off, and the slider goes back to 0.
    EXPECT_EQ(reported("vkey"), "picture slider=0");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
