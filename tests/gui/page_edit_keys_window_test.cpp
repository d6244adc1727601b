// Every edit key and conversion setting the page offers, set through its
// own control in the real window: the record keeps the value the control
// set, and the preview changes where the key changes pixels. The clipping
// view shows on the preview and is never stored.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A negative with sharp-edged squares over the usual gradient, so that
// sharpening and local contrast have edges to act on.
fs::path detailedRoll(const fs::path& work, const std::string& name) {
    // The roll folder is made under `work` with the given name and holds one negative, neg1.tif;
    // the caller passes that folder on as the roll to develop.
    const fs::path roll = work / name;
    fs::create_directories(roll);
    auto im = orv::test::syntheticNegative(900, 600);
    // Alternate 60-pixel squares are darkened to 0.55 in every channel, a square being darkened
    // when its column plus row index is even: pixel (130, 10) gives 2 + 0 and is darkened, while
    // (70, 10) gives 1 + 0 and is not. At 900 by 600 this makes a board of 15 by 10 squares.
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if (((x / 60) + (y / 60)) % 2 == 0)
                for (int c = 0; c < 3; ++c) im.pixel(x, y)[c] *= 0.55f;
    orv::test::writeTiff(roll / "neg1.tif", im);
    return roll;
}

// Helpers shared by the drivers below: pixels of the shown preview and how
// far two of them lie apart (mean absolute difference per channel, 0…255).
constexpr const char* kPixels = R"JS(
async function pixels(img) { const { g, w, h } = await drawn(img); return { d: g.getImageData(0, 0, w, h).data, w, h }; }
function apart(a, b) {
  if (a.w !== b.w || a.h !== b.h) return 255;
  let s = 0;
  for (let i = 0; i < a.d.length; i += 4) s += Math.abs(a.d[i] - b.d[i]) + Math.abs(a.d[i + 1] - b.d[i + 1]) + Math.abs(a.d[i + 2] - b.d[i + 2]);
  return s / (3 * a.d.length / 4);
}
function slide(input, v) {
  input.value = String(v);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
}
)JS";

// Each key is slid to its value and the page is let settle. The stored edits are then read back
// and the preview is compared with the untouched one. Reset undoes the key before the next one, so
// every key is measured alone against `base`. A row reads key, stored value and what the pixels
// did; a key without a control reports only 'nocontrol', with no second colon.
TEST_F(PageRun, EveryEditKeyIsSetThroughItsControlAndChangesThePreview) {
    const fs::path roll = detailedRoll(work_, "llaves");
    // kPixels goes first so that pixels, apart and slide exist for the driver, and `n` is handed
    // to settled after every change and replaced by what it returns. `stored` flushes the develop
    // edits and refreshes the store before it parses them, so it reads the record as written. The
    // HSL loop does not reset between bands, so its last pixel check measures all eight lightness
    // changes together. The corner key is compared with the rotated preview, since it acts only
    // with a rotation, and the clipping view is read off the record while it is on.
    const std::string driver = std::string(kPixels) + R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg');
  const id = page.store.get().photos[0].id;
  const stored = async () => { await page.develop.flush(); await page.store.refresh(); return JSON.parse(page.store.photo(id).edits || '{}'); };
  const base = await pixels(img);
  // key, value set, whether the key alone changes pixels of this picture
  const cases = [
    ['pVertical', 30, true], ['pHorizontal', -30, true], ['pRotate', 8, true], ['pScale', 130, true],
    ['pAspect', 40, true], ['pOffsetX', 20, true], ['pOffsetY', -20, true], ['pDistortion', 50, true],
    ['ccC', 20, true], ['ccM', 20, true], ['ccY', 20, true], ['ccD', 8, true], ['ccK', 40, true], ['ccS', 40, true],
    ['ccSh', 30, true], ['ccHi', 30, true], ['ccSp', 30, true],
    ['whiteClip', 20, true], ['blackClip', 20, true],
    ['edgeFix', 0.8, true], ['efL', 0.8, true], ['efR', 0.8, true], ['efT', 0.8, true], ['efB', 0.8, true],
    ['efLw', 0.3, false], ['efRw', 0.3, false], ['efTw', 0.3, false], ['efBw', 0.3, false],
  ];
  const rows = [];
  for (const [k, v, acts] of cases) {
    const input = $('sl-' + k);
    if (!input) { rows.push(k + ':nocontrol'); continue; }
    slide(input, v);
    n = await settled(n);
    const e = await stored();
    const moved = apart(await pixels(img), base);
    rows.push(k + ':' + e[k] + ':' + (acts ? (moved > 0.3 ? 'changed' : 'same ' + moved.toFixed(3)) : 'unchecked'));
    $('devReset').click();
    n = await settled(n);
  }
  await result('keys=' + rows.join(' '));

  // HSL: a swatch chooses the band its rows set.
  const hsl = panelBody('curves');
  const hslRows = [];
  for (const sw of hsl.querySelectorAll('.hsl-swatch')) {
    sw.click();
    const band = sw.dataset.band;
    const light = hsl.querySelector('input[data-key="hsl_' + band + '_l"]');
    if (!light) { hslRows.push(band + ':nocontrol'); continue; }
    slide(light, 0.8);
    n = await settled(n);
    hslRows.push(band + ':' + (await stored())['hsl_' + band + '_l']);
  }
  await result('hsl=' + hslRows.join(' ') + ' ' + (apart(await pixels(img), base) > 0.3));
  $('devReset').click();
  n = await settled(n);

  // Hiding the empty corners is an on/off key; it acts with a rotation.
  slide($('sl-pRotate'), 10);
  n = await settled(n);
  const turned = await pixels(img);
  const box = $('tg-pConstrain');
  box.checked = true;
  box.dispatchEvent(new Event('change', { bubbles: true }));
  n = await settled(n);
  let e = await stored();
  await result('constrain=' + e.pConstrain + ' ' + (apart(await pixels(img), turned) > 0.3));
  $('devReset').click();
  n = await settled(n);

  // The clipping view: on with J and with the button, on the picture only.
  slide($('sl-exposure'), 1.2);
  n = await settled(n);
  const bright = await pixels(img);
  key('j');
  n = await settled(n);
  const clipped = apart(await pixels(img), bright);
  e = await stored();
  key('j');
  n = await settled(n);
  const off = apart(await pixels(img), bright);
  $('devClipping').click();
  n = await settled(n);
  await result('clipping=' + (clipped > 0.3) + ' ' + (off < 0.05) + ' ' + ('showClipping' in e) + ' ' +
               $('devClipping').classList.contains('on') + ' ' + (apart(await pixels(img), bright) > 0.3));
)JS";
    // The run ends when the driver reports 'clipping', its last result, within 300 seconds; the
    // page log is printed if it does not.
    ASSERT_TRUE(drive(driver, roll, "clipping", 300s)) << log();

    const std::string keys = reported("keys");
    std::istringstream in(keys);
    int rows = 0;
    for (std::string row; in >> row; ++rows) {
        // `a` and `b` are the first two colons, so 'pRotate:8:changed' gives key pRotate, value 8
        // and seen 'changed'. A 'nocontrol' row has no second colon, and the assert stops the test
        // there.
        const auto a = row.find(':'), b = row.find(':', a + 1);
        ASSERT_NE(b, std::string::npos) << row;
        const std::string key = row.substr(0, a), value = row.substr(a + 1, b - a - 1), seen = row.substr(b + 1);
        // JavaScript prints a missing member as 'undefined', so this value means the key never
        // reached the stored edits.
        EXPECT_NE(value, "undefined") << key << " was not stored";
        // A row 'k:v:same 0.012' fails here on 'same'. Its number, split off at the space, is then
        // read as a row without colons and stops the loop at the assert above.
        EXPECT_TRUE(seen == "changed" || seen == "unchecked") << key << ": " << seen;
    }
    // 28 is the length of the driver's case list, so a dropped row is caught as well.
    EXPECT_EQ(rows, 28) << keys;
    // The stored numbers are the ones the controls set.
    for (const char* want : {"pVertical:30:", "pHorizontal:-30:", "pRotate:8:", "pScale:130:", "ccSp:30:",
                             "whiteClip:20:", "blackClip:20:", "edgeFix:0.8:", "efBw:0.3:"})
        EXPECT_NE(keys.find(want), std::string::npos) << want << " in " << keys;
    // The bands come in swatch order; the closing 'true' says the eight lightness changes together
    // moved the preview.
    EXPECT_EQ(reported("hsl"), "red:0.8 orange:0.8 yellow:0.8 green:0.8 aqua:0.8 blue:0.8 purple:0.8 magenta:0.8 true");
    // The box stores the key as 1 and changes the already rotated preview.
    EXPECT_EQ(reported("constrain"), "1 true");
    // In order: J shows the clipping view, J again gives back the bright preview within 0.05, the
    // record holds no showClipping key, the button is marked on, and the button shows the view
    // again.
    EXPECT_EQ(reported("clipping"), "true true false true true");
    EXPECT_EQ(pageErrors(), "");
}

// Each conversion slider is moved to its value and, once the record holds exactly that value, the
// preview is compared with the first one. The slider is then moved back to 0, and the test waits
// until the key reads as 0 or absent, so every slider is measured alone. A null in the case list
// marks a key whose pixel effect is not checked.
TEST_F(PageRun, ConversionSettingsAreSetThroughTheirControlsForThePhotoAndTheRoll) {
    // Two photos, so the roll button has another photo to copy the settings to.
    const fs::path roll = negativeRoll("conversion", 2, 900, 600);
    const std::string driver = std::string(kPixels) + R"JS(
  let n = await developFirst(@ROLL@, 2);
  const img = $('devImg');
  const photos = page.store.get().photos;
  const id = page.store.current() ? page.store.current().id : photos[0].id;
  const conv = (pid) => { const p = page.store.photo(pid); return JSON.parse((p && p.convParams) || '{}'); };
  const panel = panelBody('conversion');
  const base = await pixels(img);
  const cases = [
    ['exposure', 40, true], ['warmth', 60, true], ['red', 50, true], ['blue', -50, true], ['contrast', 60, true],
    ['shadows', 60, true], ['highlights', -60, true], ['rangoAltas', 80, null], ['lab', 80, null], ['vib', 80, null],
    ['sky', 80, null],
  ];
  const rows = [];
  for (const [k, v, acts] of cases) {
    const input = panel.querySelector('input[data-key="conv-' + k + '"]');
    if (!input) { rows.push(k + ':nocontrol'); continue; }
    slide(input, v);
    await until(() => conv(id)[k] === v, k + ' stored');
    n = await settled(n);
    const moved = apart(await pixels(img), base);
    rows.push(k + ':' + conv(id)[k] + ':' + (acts === null ? 'unchecked' : moved > 0.3 ? 'changed' : 'same ' + moved.toFixed(3)));
    slide(input, 0);
    await until(() => !conv(id)[k], k + ' back to 0');
    n = await settled(n);
  }
  await result('conv=' + rows.join(' '));

  // Tone profile, then black and white with a filter.
  const profile = panel.querySelector('select[data-key="conv-profile"]');
  profile.value = '3';
  profile.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => conv(id).profile === 3, 'the profile');
  n = await settled(n);
  const profiled = apart(await pixels(img), base) > 0.3;
  const bn = panel.querySelector('input[data-key="conv-bn"]');
  bn.checked = true;
  bn.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => conv(id).bn === 1, 'black and white');
  n = await settled(n);
  const grey = await pixels(img);
  const filter = panel.querySelector('select[data-key="conv-bnFiltro"]');
  filter.value = '3';
  filter.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => conv(id).bnFiltro === 3, 'the filter');
  n = await settled(n);
  const c = grey.d;
  let colour = 0;
  for (let i = 0; i < c.length; i += 4) colour = Math.max(colour, Math.abs(c[i] - c[i + 1]), Math.abs(c[i + 1] - c[i + 2]));
  await result('tone=' + profiled + ' ' + (colour <= 3) + ' ' + (apart(await pixels(img), grey) > 0.3));

  // The whole set to every photo of the roll.
  const other = photos.find((p) => p.id !== id).id;
  panel.querySelector('button[data-act="conv-roll"]').click();
  await until(() => conv(other).bnFiltro === 3, 'the roll to take the settings');
  await result('roll=' + conv(other).profile + ' ' + conv(other).bn + ' ' + conv(other).bnFiltro);

  // The conversion frame drawn by hand on the negative: kept with the photo.
  const framed = await pixels(img);
  panel.querySelector('button[data-act="conv-frame"]').click();
  const r = () => img.getBoundingClientRect();
  const pe = (type, fx, fy) => $('devBox').dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 6,
    button: 0, clientX: r().left + fx * r().width, clientY: r().top + fy * r().height }));
  pe('pointerdown', 0.1, 0.2);
  for (let i = 1; i <= 4; i++) pe('pointermove', 0.1 + 0.1 * i, 0.2 + 0.1 * i);
  pe('pointerup', 0.5, 0.6);
  await until(() => page.store.photo(id).convFrame, 'the frame kept');
  n = await settled(n);
  const f = JSON.parse(page.store.photo(id).convFrame).map((v) => v.toFixed(2)).join(',');
  await result('frame=' + f + ' ' + (apart(await pixels(img), framed) > 0.3));
)JS";
    ASSERT_TRUE(drive(driver, roll, "frame", 300s)) << log();

    const std::string rows = reported("conv");
    // The first seven must also have moved the preview; the four marked null are checked only for
    // their stored value.
    for (const char* want : {"exposure:40:changed", "warmth:60:changed", "red:50:changed", "blue:-50:changed",
                             "contrast:60:changed", "shadows:60:changed", "highlights:-60:changed", "rangoAltas:80:",
                             "lab:80:", "vib:80:", "sky:80:"})
        EXPECT_NE(rows.find(want), std::string::npos) << want << " in " << rows;
    // In order: profile 3 moved the preview, the black and white preview before the filter has no
    // channel more than 3 from its neighbour, and the filter then moved that grey preview.
    EXPECT_EQ(reported("tone"), "true true true");
    // The other photo holds the profile, black and white flag and filter that the roll button
    // copied.
    EXPECT_EQ(reported("roll"), "3 1 3");
    // The drag runs from (0.1, 0.2) to (0.5, 0.6) of the shown picture, and the expected 0.40,
    // 0.40 are its extent (0.5 − 0.1 and 0.6 − 0.2) after the corner it started from. The closing
    // 'true' says the preview changed with the frame.
    EXPECT_EQ(reported("frame"), "0.10,0.20,0.40,0.40 true");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
