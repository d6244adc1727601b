// The develop view's own zoom, in the real window: a click zooms to 1:1
// about the pointer, where the picture is the faithful full-size render,
// one picture pixel per screen pixel, and the high-quality render once the
// view rests; a slider's drafts still show at the zoomed size and the
// faithful render comes back after; work on the picture while zoomed and
// panned lands where the pointer was: a heal point clicked and a radial mask
// drawn at 2:1 are stored at the fractions of the picture under the pointer;
// and Ctrl+wheel zooms about the pointer.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script stops twice so the test can take screenshots. Each stop writes a diag message to the
// log, then waits in fileAppears for a path that the test answers after its screenshot.
TEST_F(PageRun, TheZoomedDevelopViewShowsTheFaithfulFullSizeRenderAndPlacesWorkOnThePicture) {
    // Larger than the window's picture box, so 1:1 is a real enlargement.
    const fs::path roll = negativeRoll("zoom", 1, 2400, 1600);
    // The two paths are the script's go signals: go after the zoomed screenshot, and go2 after the
    // one with the marks.
    const fs::path go = work_ / "go.png", go2 = work_ / "go2.png";
    // pictureAt turns a point in the scroll frame into picture fractions at 2:1, where the picture
    // is 2 × 2400 / dpr CSS pixels wide. For example, with dpr 1, scrollLeft 1000 and x 200, the
    // fraction is 1200 / 4800 = 0.25. The radial case also checks that the stored x radius equals
    // the drag's width in fractions.
    std::string driver = R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg'), scroll = $('devScroll'), box = $('devBox');
  const id = page.store.get().photos[0].id;
  const dpr = window.devicePixelRatio || 1;
  const fitted = img.naturalWidth;
  // One picture pixel per device pixel, as shown.
  const scale = () => (img.getBoundingClientRect().width * dpr / 2400).toFixed(2);

  // A click on the picture (no tool holds the pointer) zooms to 1:1 about the pointer.
  const under = (x, y) => { const r = img.getBoundingClientRect(); return [(x - r.left) / r.width, (y - r.top) / r.height]; };
  const stays = (a, b) => Math.abs(a[0] - b[0]) < 0.002 && Math.abs(a[1] - b[1]) < 0.002;
  const sr = scroll.getBoundingClientRect();
  const cx = sr.left + 0.3 * scroll.clientWidth, cy = sr.top + 0.35 * scroll.clientHeight, clicked = under(cx, cy);
  for (const type of ['pointerdown', 'pointerup'])
    scroll.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 8, button: 0, isPrimary: true, clientX: cx, clientY: cy }));
  await until(() => box.classList.contains('zoomed') && ['fiel', 'rapida'].includes(img.dataset.quality) &&
              img.naturalWidth === 2400 && !page.develop.stats().busy, 'the full-size render');
  await result('full=' + stays(clicked, under(cx, cy)) + ' ' + (fitted < 2400) + ' ' + img.naturalWidth + 'x' + img.naturalHeight + ' ' + scale() + ' ' +
               (scroll.scrollWidth > scroll.clientWidth) + ' ' + $('devZoom').classList.contains('on') + ' ' + $('devZoomLevel').textContent);
  await until(() => img.dataset.quality === 'alta' && img.complete && img.naturalWidth === 2400, 'the high-quality render at rest');
  await result('rest=' + img.dataset.quality + ' ' + img.src.startsWith('file:') + ' ' + scale());

  // A slider's drafts show at the zoomed size; its release brings the faithful render back.
  const slider = $('sl-exposure');
  let draftAt = '';
  const seen = () => { if (img.dataset.draft === '1' && !draftAt) draftAt = scale(); };
  img.addEventListener('load', seen);
  for (const v of ['0.2', '0.4', '0.6']) { slider.value = v; slider.dispatchEvent(new Event('input', { bubbles: true })); await sleep(60); }
  await until(() => draftAt, 'a draft while zoomed');
  slider.dispatchEvent(new Event('change', { bubbles: true }));
  n = await settled(n);
  img.removeEventListener('load', seen);
  await result('draft=' + draftAt + ' ' + ['fiel', 'rapida'].includes(img.dataset.quality) + ' ' + img.naturalWidth + ' ' + scale());

  // 2:1, then panned with the middle button: where the frame's point lies
  // on the picture follows from the scroll offsets alone.
  key('2');
  await until(() => scale() === '2.00', 'the picture at 2:1');
  const press = (type, x, y, button) => scroll.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, pointerId: 9, button, buttons: type === 'pointerup' ? 0 : (button === 1 ? 4 : 1),
    isPrimary: true, clientX: sr.left + x, clientY: sr.top + y }));
  const left0 = scroll.scrollLeft, top0 = scroll.scrollTop;
  press('pointerdown', 300, 300, 1);
  for (let i = 1; i <= 4; i++) { press('pointermove', 300 - 40 * i, 300 - 25 * i, 1); await sleep(20); }
  press('pointerup', 140, 200, 1);
  const pictureAt = (x, y) => [(scroll.scrollLeft + x) / (2 * 2400 / dpr), (scroll.scrollTop + y) / (2 * 1600 / dpr)];
  await result('pan=' + (scroll.scrollLeft - left0) + ' ' + (scroll.scrollTop - top0));
  await orvAction('diag', { msg: 'ready-for-zoom-screenshot' });
  await fileAppears(@GO@);

  const cases = [
    { tool: 'heal', at: [0.3, 0.4], to: [0.3, 0.4] },
    { tool: 'radial', at: [0.6, 0.55], to: [0.75, 0.55] },
  ];
  const out = [];
  for (const c of cases) {
    const x0 = c.at[0] * scroll.clientWidth, y0 = c.at[1] * scroll.clientHeight;
    const x1 = c.to[0] * scroll.clientWidth, y1 = c.to[1] * scroll.clientHeight;
    const want = pictureAt(x0, y0), end = pictureAt(x1, y1);
    if (c.tool === 'heal') {
      const mode = panelBody('retouch').querySelector('select[data-role="clickMode"]');
      mode.value = 'heal';
      mode.dispatchEvent(new Event('change', { bubbles: true }));
    } else {
      const mode = panelBody('retouch').querySelector('select[data-role="clickMode"]');
      mode.value = 'off';
      mode.dispatchEvent(new Event('change', { bubbles: true }));
      panelBody('masks').querySelector('button[data-tool="radial"]').click();
    }
    press('pointerdown', x0, y0, 0);
    for (let i = 1; i <= 4; i++) { press('pointermove', x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4, 0); await sleep(30); }
    press('pointerup', x1, y1, 0);
    n = await settled(n);
    await page.develop.flush();
    await page.store.refresh();
    const e = JSON.parse(page.store.photo(id).edits || '{}');
    const got = c.tool === 'heal' ? [e.heal0x, e.heal0y] : [e.mask0cx, e.mask0cy];
    const near = (a, b) => Math.abs(a - b) < 0.0015;
    let ok = near(got[0], want[0]) && near(got[1], want[1]);
    if (c.tool === 'radial') ok = ok && near(e.mask0rx, end[0] - want[0]);
    // The marker is painted where the pointer was on a layer covering the frame.
    const layers = [...box.querySelectorAll('canvas.dev-overlay')].filter((cv) => !cv.hidden);
    const marked = layers.some((cv) => {
      const r = cv.getBoundingClientRect();
      const px = Math.round((sr.left + x0 - r.left) * cv.width / r.width), py = Math.round((sr.top + y0 - r.top) * cv.height / r.height);
      const d = cv.getContext('2d').getImageData(Math.max(0, px - 80), Math.max(0, py - 80), 160, 160).data;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return r.width <= scroll.clientWidth + 1;
      return false;
    });
    out.push(c.tool + ':' + ok + ':' + marked + ':' + (want[0] !== 0.5 && want[1] !== 0.5));
  }
  await result('placed=' + out.join(' '));
  await orvAction('diag', { msg: 'ready-for-overlay-screenshot' });
  await fileAppears(@GO2@);
  key('0');
  await until(() => !box.classList.contains('zoomed') && img.dataset.quality === 'preview' && !page.develop.stats().busy, 'the fitted view');
  await result('fit=' + (img.getBoundingClientRect().width <= box.clientWidth + 1) + ' ' + $('devZoomLevel').hidden);
  // Ctrl+wheel zooms about the pointer: the picture point under it stays there.
  const wx = sr.left + 0.25 * scroll.clientWidth, wy = sr.top + 0.3 * scroll.clientHeight;
  const before = under(wx, wy);
  for (let i = 0; i < 3; i++) {
    scroll.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, ctrlKey: true, deltaY: -100, clientX: wx, clientY: wy }));
    await sleep(30);
  }
  await until(() => box.classList.contains('zoomed'), 'the wheel zoom');
  const after = under(wx, wy);
  await result('wheel=' + stays(before, after) + ' ' +
               (Number(scale()) > 1) + ' ' + /^\d+ %$/.test($('devZoomLevel').textContent));
)JS";
    // The paths are quoted so they become JavaScript string literals in place of @GO@, @GO2@ and
    // @ROLL@.
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    replaceAll(driver, "@GO2@", "'" + go2.string() + "'");
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // The first stop must come within 240 s. While the script waits on go, the view is still
    // panned at 2:1 for the screenshot.
    ASSERT_TRUE(waitForLog("ready-for-zoom-screenshot", 240s)) << log();
    screenshot("develop-zoomed");
    // Answering go lets the script go on to the heal and radial cases.
    answer(go);
    ASSERT_TRUE(waitForLog("ready-for-overlay-screenshot", 180s)) << log();
    screenshot("develop-zoomed-marks");
    answer(go2);
    // The run ends with the Ctrl+wheel result, "wheel".
    ASSERT_TRUE(waitForResult("wheel", 180s)) << log();
    EXPECT_EQ(finish(app), 0);
    // The full result lists, in order: the clicked point stayed under the pointer; the fitted
    // picture was narrower than 2400; the render is 2400 × 1600 at one picture pixel per device
    // pixel; the frame scrolls; the zoom button is on; and the level reads 100 %.
    EXPECT_EQ(reported("full"), "true true 2400x1600 1.00 true true 100 %");
    EXPECT_EQ(reported("rest"), "alta true 1.00");
    // The first draft seen while zoomed was already at scale 1.00. After the release, the quality
    // is faithful or fast again, still 2400 wide at 1:1.
    EXPECT_EQ(reported("draft"), "1.00 true 2400 1.00");
    // For each tool, the fields are: the stored point lies within 0.0015 of the pointer's picture
    // fraction, a marker is painted there on an overlay no wider than the frame, and the point is
    // off the picture's centre.
    EXPECT_EQ(reported("placed"), "heal:true:true:true radial:true:true:true");
    EXPECT_EQ(reported("fit"), "true true");
    EXPECT_EQ(reported("wheel"), "true true true");
    const std::string pan = reported("pan");
    // Four moves of 40 and 25 pixels take the pointer 160 left and 100 up, and the scroll offsets
    // grow by exactly that.
    EXPECT_EQ(pan, "160 100") << pan;
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
