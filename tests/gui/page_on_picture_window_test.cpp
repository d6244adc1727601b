// Work on the picture with the pointer, in the real window: a curve point
// dragged down darkens the mid-tones while the drag goes on; a heal point
// clicked on the picture is marked there and kept, and its donor dragged by
// hand is kept; a radial mask drawn on the picture brightens its centre and
// leaves the rest alone.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pointer helpers: events at fractions of an element's box.
constexpr const char* kPointer = R"JS(
function pointerOn(el, id) {
  return (type, fx, fy) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: id, button: 0, isPrimary: true,
                                              clientX: r.left + fx * r.width, clientY: r.top + fy * r.height }));
  };
}
// On the develop picture: the events go to its box, placed by the picture's own box.
function onPicture(id) {
  const img = $('devImg'), box = $('devBox');
  return (type, fx, fy) => {
    const r = img.getBoundingClientRect();
    box.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: id, button: 0, isPrimary: true,
                                               clientX: r.left + fx * r.width, clientY: r.top + fy * r.height }));
  };
}
// Mean of the three channels over a square of the preview around (fx, fy), half-side in fractions of the width.
async function around(img, fx, fy, half) {
  const { g, w, h } = await drawn(img);
  const s = Math.max(1, Math.round(half * w));
  const x0 = Math.max(0, Math.round(fx * w) - s), y0 = Math.max(0, Math.round(fy * h) - s);
  const d = g.getImageData(x0, y0, Math.min(w - x0, 2 * s), Math.min(h - y0, 2 * s)).data;
  let sum = 0;
  for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
  return sum / (3 * d.length / 4);
}
async function storedEdits(id) {
  await page.develop.flush();
  await page.store.refresh();
  return JSON.parse(page.store.photo(id).edits || '{}');
}
)JS";

// Six moves of 0.04 take the pointer from 0.5 to 0.74 of the graph's height. Because y runs
// upwards, that is the curve value 0.26 expected for cm2y.
TEST_F(PageRun, ACurvePointDraggedDownDarkensTheMidTonesWhileTheDragGoesOn) {
    const fs::path roll = negativeRoll("curva", 1, 900, 600);
    // kPointer's helpers are pasted ahead of the script. storedEdits flushes and refreshes the
    // store first, so it reads what was saved rather than what is still pending.
    const std::string driver = std::string(kPointer) + R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg');
  const id = page.store.get().photos[0].id;
  const canvas = await until(() => panelBody('curves').querySelector('canvas.curve-canvas'), 'the curve graph');
  canvas.scrollIntoView({ block: 'center' });
  const m0 = await mean(img);
  // The graph's y runs upwards: 0.5 of the box is the curve's middle.
  const pe = pointerOn(canvas, 7);
  const shown = page.develop.stats().renders;
  pe('pointerdown', 0.5, 0.5);
  for (let i = 1; i <= 6; i++) { pe('pointermove', 0.5, 0.5 + 0.04 * i); await sleep(40); }
  await until(() => page.develop.stats().renders > shown && img.dataset.draft === '1', 'a draft while the point is held');
  await sleep(300);
  const during = await mean(img);
  const held = img.dataset.draft;
  pe('pointerup', 0.5, 0.74);
  n = await settled(n);
  const after = await mean(img);
  const e = await storedEdits(id);
  // Pointer positions arrive in whole pixels: two decimals of the graph are exact.
  await result('curve=' + held + ' ' + (during < m0 - 3) + ' ' + (after < m0 - 3) + ' ' + e.cm2x.toFixed(2) + ' ' +
               e.cm2y.toFixed(2) + ' ' + canvas.dataset.points);
  // A double-click on the point takes it away: the curve is straight again and leaves no keys.
  canvas.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: canvas.getBoundingClientRect().left + 0.5 * canvas.getBoundingClientRect().width,
                                                    clientY: canvas.getBoundingClientRect().top + 0.74 * canvas.getBoundingClientRect().height }));
  n = await settled(n);
  const e2 = await storedEdits(id);
  await result('straight=' + Object.keys(e2).filter((k) => k.startsWith('cm')).length + ' ' + Math.abs(await mean(img) - m0).toFixed(1));
)JS";
    ASSERT_TRUE(drive(driver, roll, "straight")) << log();
    // The fields are: the image was a draft while the point was held, it was more than 3 darker
    // during and after the drag, the point sits at 0.50 and 0.26, and the graph reports 3 points.
    EXPECT_EQ(reported("curve"), "1 true true 0.50 0.26 3");
    const std::string straight = reported("straight");
    // The first word counts the cm keys left after the double-click, and it must be 0.
    EXPECT_EQ(straight.substr(0, 2), "0 ") << straight;
    // The rest is the absolute change in mean from the start: "0 0.4" passes, "0 1.2" does not.
    EXPECT_LT(number(straight.substr(2)), 1.0) << straight;
    EXPECT_EQ(pageErrors(), "");
}

// A click in heal mode places the point at (0.3, 0.4). The render picks a donor as an offset
// heal0dx, heal0dy from the point, and the drag then replaces that offset by hand.
TEST_F(PageRun, AHealPointClickedOnThePictureIsMarkedAndKeptAndItsDonorDraggedByHand) {
    const fs::path roll = negativeRoll("mancha", 1, 900, 600);
    const std::string driver = std::string(kPointer) + R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg');
  const id = page.store.get().photos[0].id;
  const panel = panelBody('retouch');
  const mode = panel.querySelector('select[data-role="clickMode"]');
  mode.value = 'heal';
  mode.dispatchEvent(new Event('change', { bubbles: true }));
  const pe = onPicture(3);
  pe('pointerdown', 0.3, 0.4);
  pe('pointerup', 0.3, 0.4);
  await until(() => page.develop.stats().edits.healCount === 1, 'the heal point');
  n = await settled(n);
  // The render's donor comes back into the edits.
  await until(() => page.develop.stats().edits.heal0dx !== undefined, 'the donor the render found');
  // The marker: some layer over the picture is painted around the point.
  const layers = [...document.querySelectorAll('#devBox canvas.dev-overlay')].filter((c) => !c.hidden);
  let marked = false;
  for (const c of layers) {
    const s = Math.round(0.02 * c.width);
    const d = c.getContext('2d').getImageData(Math.round(0.3 * c.width) - s, Math.round(0.4 * c.height) - s, 2 * s, 2 * s).data;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) { marked = true; break; }
  }
  let e = await storedEdits(id);
  await result('point=' + marked + ' ' + e.healCount + ' ' + e.heal0x.toFixed(2) + ' ' + e.heal0y.toFixed(2) + ' ' +
               (e.heal0dx !== undefined) + ' ' + e.heal0a);
  // The donor taken by the pointer and put somewhere else.
  const dx = e.heal0dx, dy = e.heal0dy;
  pe('pointerdown', 0.3 + dx, 0.4 + dy);
  for (let i = 1; i <= 5; i++) { pe('pointermove', 0.3 + dx + (0.6 - 0.3 - dx) * i / 5, 0.4 + dy + (0.7 - 0.4 - dy) * i / 5); await sleep(30); }
  pe('pointerup', 0.6, 0.7);
  n = await settled(n);
  e = await storedEdits(id);
  await result('donor=' + e.heal0dx.toFixed(2) + ' ' + e.heal0dy.toFixed(2) + ' ' + ('heal0a' in e) + ' ' + e.heal0x.toFixed(2));
  // D asks for another donor: the variant goes up and the search runs again.
  key('d');
  n = await settled(n);
  e = await storedEdits(id);
  await result('variant=' + e.heal0v);
)JS";
    ASSERT_TRUE(drive(driver, roll, "variant")) << log();
    // heal0a is 1 after the automatic pick, and the point is stored where it was clicked.
    EXPECT_EQ(reported("point"), "true 1 0.30 0.40 true 1");
    // The drag ended at (0.6, 0.7), so the offset is 0.6 − 0.3 = 0.30 and 0.7 − 0.4 = 0.30. heal0a
    // is removed, and the point itself does not move.
    EXPECT_EQ(reported("donor"), "0.30 0.30 false 0.30");
    // After d, heal0v reads 1.
    EXPECT_EQ(reported("variant"), "1");
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(PageRun, ARadialMaskDrawnOnThePictureBrightensItsCentreOnly) {
    const fs::path roll = negativeRoll("radial", 1, 900, 600);
    // around averages a square 2 × 0.03 of the width on a side. On a 900-pixel-wide preview, s =
    // 27 and the square is 54 by 54.
    const std::string driver = std::string(kPointer) + R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg');
  const id = page.store.get().photos[0].id;
  const centre0 = await around(img, 0.5, 0.5, 0.03), corner0 = await around(img, 0.08, 0.1, 0.03);
  panelBody('masks').querySelector('button[data-tool="radial"]').click();
  const pe = onPicture(5);
  pe('pointerdown', 0.5, 0.5);
  for (let i = 1; i <= 5; i++) { pe('pointermove', 0.5 + 0.03 * i, 0.5); await sleep(30); }
  pe('pointerup', 0.65, 0.5);
  await until(() => page.develop.stats().edits.maskCount === 1, 'the mask');
  n = await settled(n);
  const centre = await around(img, 0.5, 0.5, 0.03), corner = await around(img, 0.08, 0.1, 0.03);
  const e = await storedEdits(id);
  const f2 = (v) => v.toFixed(2);
  await result('mask=' + (centre - centre0 > 4) + ' ' + (Math.abs(corner - corner0) < 1) + ' ' + f2(e.mask0cx) + ' ' +
               f2(e.mask0cy) + ' ' + f2(e.mask0rx) + ' ' + f2(e.mask0ry) + ' ' + e.mask0exposure);
  // Its centre handle moves the whole mask.
  pe('pointerdown', 0.5, 0.5);
  for (let i = 1; i <= 4; i++) { pe('pointermove', 0.5 - 0.05 * i, 0.5); await sleep(30); }
  pe('pointerup', 0.3, 0.5);
  n = await settled(n);
  const moved = await storedEdits(id);
  await result('moved=' + f2(moved.mask0cx) + ' ' + f2(moved.mask0cy) + ' ' + f2(moved.mask0rx));

  // The chosen mask's adjustments are rows; a linear and a brush mask are drawn too.
  const masks = panelBody('masks');
  const slide = (input, v) => { input.value = String(v); input.dispatchEvent(new Event('input', { bubbles: true }));
                                input.dispatchEvent(new Event('change', { bubbles: true })); };
  slide(masks.querySelector('input[data-key="mask0contrast"]'), 0.5);
  n = await settled(n);
  masks.querySelector('button[data-tool="linear"]').click();
  pe('pointerdown', 0.2, 0.1);
  for (let i = 1; i <= 4; i++) { pe('pointermove', 0.2, 0.1 + 0.1 * i); await sleep(20); }
  pe('pointerup', 0.2, 0.5);
  n = await settled(n);
  masks.querySelector('button[data-tool="brush"]').click();
  pe('pointerdown', 0.6, 0.8);
  for (let i = 1; i <= 10; i++) { pe('pointermove', 0.6 + 0.02 * i, 0.8); await sleep(20); }
  pe('pointerup', 0.8, 0.8);
  n = await settled(n);
  const all = await storedEdits(id);
  await result('kinds=' + all.maskCount + ' ' + all.mask0contrast + ' ' + all.mask1type + ' ' + f2(all.mask1x0) + ' ' +
               f2(all.mask1y0) + ' ' + f2(all.mask1x1) + ' ' + f2(all.mask1y1) + ' ' + all.mask2type + ' ' + (all.mask2strokeCount >= 4) +
               ' ' + masks.querySelectorAll('.mask-list button').length);
)JS";
    ASSERT_TRUE(drive(driver, roll, "kinds")) << log();
    // The centre must be more than 4 brighter and the corner within 1 of before. The drag of five
    // moves of 0.03 gives both radii 0.15, and the exposure is 1.
    EXPECT_EQ(reported("mask"), "true true 0.50 0.50 0.15 0.15 1");
    // Grabbing the centre and moving it 4 × 0.05 to the left sets cx to 0.30, while cy and the
    // radius stay as they were.
    EXPECT_EQ(reported("moved"), "0.30 0.50 0.15");
    // There are three masks. Mask 1 is type 1 with ends (0.20, 0.10) and (0.20, 0.50) from the
    // vertical drag. Mask 2 is type 2, with at least 4 stroke entries from ten moves, and the list
    // shows three buttons.
    EXPECT_EQ(reported("kinds"), "3 0.5 1 0.20 0.10 0.20 0.50 2 true 3");
    // Any script error in the page fails the test, even after every result came in.
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
