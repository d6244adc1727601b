// The page as a new user reads it, in the real window: every panel's
// controls sit on rows of their own with their own labels and nothing runs
// out of its panel; a rating and a flag set in the photo panel show on the
// grid; switching the language leaves no text of the other language on
// screen, panels included; an import says what it left out and imports the
// duplicates when asked.
#include "tests/gui/PageRun.h"

#include <fstream>

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Walks the open panels of the view shown and lists what breaks the row
// layout: a control with no label on its row, a label box over another
// control, an element wider than its panel. Answers "" when all is well.
constexpr const char* kLayoutCheck = R"JS(
function layoutFaults(view) {
  const faults = [];
  const box = (e) => e.getBoundingClientRect();
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  for (const section of document.querySelectorAll('#' + view + 'Panels details.panel')) {
    section.open = true;
    for (const d of section.querySelectorAll('details')) d.open = true;
  }
  for (const body of document.querySelectorAll('#' + view + 'Panels details.panel .panel-body')) {
    const id = body.parentElement.dataset.panel;
    const edge = box(body);
    const controls = [...body.querySelectorAll('input, select, textarea')].filter(shown);
    const labels = [...body.querySelectorAll('.panel-row > .row-label')].filter(shown);
    for (const c of controls) {
      const row = c.closest('.panel-row');
      const name = c.className || c.dataset.key || c.type;
      if (!row || !row.querySelector(':scope > .row-label') || !row.querySelector(':scope > .row-label').textContent.trim()) {
        faults.push(id + ': ' + name + ' has no label of its own');
        continue;
      }
      const r = box(c), l = box(row.querySelector(':scope > .row-label'));
      // On its label's row: the two share a horizontal band, or (a wide
      // field such as notes) the label sits right above it.
      const beside = r.top < l.bottom && l.top < r.bottom;
      const above = row.classList.contains('wide') && l.bottom <= r.top + 1 && r.top - l.bottom < 12;
      if (!beside && !above) faults.push(id + ': ' + name + ' is not on its label\'s row');
      for (const other of labels) if (other.parentElement !== row && overlap(box(other), r))
        faults.push(id + ': the label "' + other.textContent + '" lies over ' + name);
    }
    for (const e of body.querySelectorAll('*')) {
      if (!shown(e)) continue;
      const r = box(e);
      if (r.width > 0 && (r.right > edge.right + 1 || r.left < edge.left - 1))
        faults.push(id + ': ' + e.tagName.toLowerCase() + '.' + e.className + ' runs out of the panel');
    }
  }
  return [...new Set(faults)].slice(0, 20).join('; ');
}
)JS";

TEST_F(PageRun, EveryPanelControlHasItsOwnLabelledRowInsideItsPanel) {
    const fs::path roll = negativeRoll("Carrete rows", 2, 600, 400);
    const std::string driver = std::string(kLayoutCheck) + R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 2);
  key('Home');
  await sleep(300);
  await result('library=' + layoutFaults('library'));
  key('d');
  await settled(0);
  // The film options show with a film-stock style: the frames panel at its fullest.
  const style = panelBody('frames').querySelector('select[data-key="frameStyle"]');
  style.value = '10';
  style.dispatchEvent(new Event('change', { bubbles: true }));
  await sleep(300);
  await result('develop=' + layoutFaults('develop'));
  // Options a style does not draw are not offered with it.
  const hiddenWith = (v) => {
    style.value = v;
    style.dispatchEvent(new Event('change', { bubbles: true }));
    return ['frameNum', 'frameInicio', 'frameVelado', 'frameNombre', 'frameWidthV']
      .filter((k) => panelBody('frames').querySelector(`[data-key="${k}"]`).closest('.panel-row').hidden).join(',');
  };
  await result('filmOptions=' + ['10', '12', '5', '6', '8', '1', '4'].map(hiddenWith).join('|'));
)JS";
    ASSERT_TRUE(drive(driver, roll, "filmOptions")) << log();
    EXPECT_EQ(reported("library"), "");
    EXPECT_EQ(reported("develop"), "");
    // The film stocks hide only the mat's vertical width; the film formats
    // (medium format, 35 mm, instant), which print no edge marks, and a
    // white border hide the marks too; the mat keeps its vertical width.
    const std::string marks = "frameNum,frameInicio,frameVelado,frameNombre";
    EXPECT_EQ(reported("filmOptions"), "frameWidthV|frameWidthV|" + marks + ",frameWidthV|" + marks + ",frameWidthV|" +
                                           marks + ",frameWidthV|" + marks + ",frameWidthV|" + marks);
    EXPECT_EQ(pageErrors(), "");
}

// The rows' own behaviour: a typed value applies on Enter and is put back on
// Escape, a double click resets, and exposure is moved and typed in stops.
TEST_F(PageRun, ARowTakesTypedValuesAndResetsOnDoubleClick) {
    const fs::path roll = negativeRoll("Carrete typed", 1, 600, 400);
    const std::string driver = R"JS(
  let n = await developFirst(@ROLL@);
  const row = $('sl-contrast').closest('.panel-row');
  const readout = row.querySelector('.row-value');
  const type = (text, keyName) => {
    readout.focus();
    readout.value = text;
    readout.dispatchEvent(new KeyboardEvent('keydown', { key: keyName, bubbles: true, cancelable: true }));
  };
  const cases = [['0,35', 'Enter'], ['1.7', 'Escape'], ['nonsense', 'Enter'], ['9', 'Enter']];
  const seen = [];
  for (const [text, k] of cases) {
    type(text, k);
    await sleep(50);
    seen.push(text + '→' + (page.develop.stats().edits.contrast ?? 0) + '/' + readout.value);
  }
  n = await settled(n);
  row.querySelector('.row-label').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  n = await settled(n);
  seen.push('reset→' + (page.develop.stats().edits.contrast ?? 0) + '/' + readout.value);
  await result('typed=' + seen.join(' '));
  // One stop typed into exposure: the picture brightens by about one stop.
  const img = $('devImg');
  const m0 = await mean(img);
  const ev = $('sl-exposure').closest('.panel-row').querySelector('.row-value');
  ev.focus();
  ev.value = '1';
  ev.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  n = await settled(n);
  await result('stop=' + (await mean(img) / m0).toFixed(2) + ' ' + $('sl-exposure').value + ' ' + ev.value);

  // A 40-pixel drag from the thumb, plain and with Shift: the value follows
  // the pointer (the whole range over the track's width), Shift at a tenth.
  const drags = [];
  for (const shift of [false, true]) {
    const slider = $('sl-contrast');
    const r = slider.getBoundingClientRect();
    const track = r.width - 16, span = 4;
    const before = Number(slider.value);
    const x0 = r.left + 8 + ((before + 2) / span) * track, y = r.top + r.height / 2;
    const at = (type, x) => slider.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1,
                                                                         button: 0, clientX: x, clientY: y, shiftKey: shift }));
    at('pointerdown', x0);
    for (let dx = 5; dx <= 40; dx += 5) at('pointermove', x0 + dx);
    at('pointerup', x0 + 40);
    n = await settled(n);
    const moved = (page.develop.stats().edits.contrast ?? 0) - before;
    drags.push((moved / (40 / track * span)).toFixed(2));
  }
  await result('drags=' + drags.join(' ') + ' undo=' + !$('devUndo').disabled);
)JS";
    ASSERT_TRUE(drive(driver, roll, "drags")) << log();
    // Enter applies (a comma is a decimal point), Escape puts back what was
    // shown, nonsense changes nothing, a value past the end stops at it.
    EXPECT_EQ(reported("typed"), "0,35→0.35/0.35 1.7→0.35/0.35 nonsense→0.35/0.35 9→2/2.00 reset→0/0.00");
    std::istringstream s(reported("stop"));
    double ratio = 0;
    std::string slider, shown;
    s >> ratio >> slider >> shown;
    // One stop doubles linear light; shown through the tone curve and JPEG a
    // mean lift of more than a quarter, bounded by clipping.
    EXPECT_GT(ratio, 1.25) << reported("stop");
    EXPECT_EQ(slider, "1");
    EXPECT_EQ(shown, "+1.00");
    // The value's quantum (0.01 of 4) keeps the ratio within a few hundredths.
    std::istringstream d(reported("drags"));
    double plain = 0, slow = 0;
    std::string undo;
    d >> plain >> slow >> undo;
    EXPECT_NEAR(plain, 1.0, 0.05) << reported("drags");
    EXPECT_NEAR(slow, 0.1, 0.02) << reported("drags");
    EXPECT_EQ(undo, "undo=true");
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(PageRun, ARatingAndFlagSetInThePhotoPanelShowOnTheGridCell) {
    const fs::path roll = negativeRoll("Carrete stars", 3, 300, 200);
    const std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const ids = page.store.get().photos.map((p) => p.id);
  click(document.querySelector(`.thumb[data-id="${ids[1]}"]`));
  const panel = panelBody('photo');
  click(panel.querySelector('[data-rating="4"]'));
  click(panel.querySelector('[data-flag="reject"]'));
  const cell = () => document.querySelector(`.thumb[data-id="${ids[1]}"]`);
  await until(() => cell().querySelector('.stars').dataset.rating === '4' && cell().querySelector('.flag.reject'), 'the cell');
  // The panel shows the stored state too, once it has read the new listing.
  await until(() => panel.querySelector('[data-flag="reject"].on'), 'the panel');
  const lit = [...panel.querySelectorAll('[data-rating].on')].length;
  await result('cell=' + cell().querySelector('.stars').textContent + ' ' + cell().querySelector('.flag').dataset.flag +
               ' lit=' + lit + ' other=' + document.querySelector(`.thumb[data-id="${ids[0]}"] .stars`).dataset.rating);
  // A virtual copy is marked as one; its original is not.
  click(panel.querySelector('.photo-duplicate'));
  await catalogHas(4);
  await result('copies=' + document.querySelectorAll('.thumb.copy').length + ' ' +
               document.querySelectorAll('.thumb .copy-badge').length);
)JS";
    ASSERT_TRUE(drive(driver, roll, "copies")) << log();
    EXPECT_EQ(reported("cell"), "★★★★☆ reject lit=4 other=0");
    EXPECT_EQ(reported("copies"), "1 1");
    EXPECT_EQ(pageErrors(), "");
}

// Every visible text node, walked once per language: none may hold a text
// of the table in the other language (texts spelt alike in both are left out).
TEST_F(PageRun, SwitchingLanguageLeavesNoTextOfTheOtherLanguage) {
    const fs::path roll = negativeRoll("Carrete idioma", 2, 300, 200);
    const std::string driver = R"JS(
  const { pairs, setLang } = await import('./i18n.js');
  await page.panelsReady;
  await importRoll(@ROLL@, 2);
  key('Home');
  for (const section of document.querySelectorAll('details')) section.open = true;
  const leftovers = (other) => {
    const words = new Set(pairs().filter(([es, en]) => es !== en && !es.includes('{')).map((p) => (other === 'es' ? p[0] : p[1])));
    const found = new Set();
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const text = n.textContent.trim();
      if (!text || !words.has(text)) continue;
      const el = n.parentElement;
      if (el && el.getClientRects().length && !el.closest('[hidden]')) found.add(text);
    }
    for (const el of document.querySelectorAll('[placeholder], [title]')) {
      if (!el.getClientRects().length) continue;
      for (const a of ['placeholder', 'title']) if (words.has(el.getAttribute(a))) found.add(el.getAttribute(a));
    }
    return [...found].join(',');
  };
  // Panel texts of their own tables follow too: one of each view.
  const sample = () => [panelBody('photo').querySelector('.photo-duplicate').textContent,
                        panelBody('retouch').querySelector('.row-label').textContent].join('/');
  for (const [lang, other] of [['en', 'es'], ['es', 'en'], ['en', 'es']]) {
    for (const view of ['library', 'develop']) {
      page.showView(view);
      await setLang(lang, { tellHost: false });
      // Panels on screen change at once; those out of sight follow one per
      // task after the paint, so a busy machine may need a moment for them.
      const want = lang === 'en' ? 'Duplicate/Auto dust' : 'Duplicar/Polvo automático';
      await until(() => {
        for (const section of document.querySelectorAll('details')) section.open = true;
        return !leftovers(other) && sample().trim() === want;
      }, 'the whole page in ' + lang, 8000).catch(() => {});
      await result(lang + '-' + view + '=' + leftovers(other) + ' ' + sample());
      if (view === 'develop') await settled(0);
    }
  }
)JS";
    ASSERT_TRUE(drive(driver, roll, "en-develop")) << log();
    EXPECT_EQ(reported("en-library"), " Duplicate/Auto dust");
    EXPECT_EQ(reported("es-library"), " Duplicar/Polvo automático");
    EXPECT_EQ(reported("es-develop"), " Duplicar/Polvo automático");
    EXPECT_EQ(reported("en-develop"), " Duplicate/Auto dust");
    EXPECT_EQ(pageErrors(), "");
}

// A folder holding a photo already in the catalog and a file that is no
// picture: the summary names both, and "Import anyway" brings the duplicate in.
TEST_F(PageRun, AnImportSaysWhatItLeftOutAndImportsTheDuplicateWhenAsked) {
    const fs::path first = negativeRoll("Carrete uno", 1, 300, 200);
    const fs::path second = negativeRoll("Carrete dos", 2, 300, 200);
    std::ofstream(second / "roto.tif", std::ios::binary) << "II*\0 not a picture";
    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  await result('start=' + $('empty').textContent);
  await importRoll(@ROLL@, 1);
  window._orvHandleDrop(['@SECOND@']);
  const summary = $('importSummary');
  await until(() => !summary.hidden && summary.querySelector('#importAnyway'), 'the summary');
  await result('summary=' + [...summary.querySelectorAll('.part')].map((p) => p.className.split(' ')[1] + ':' +
               p.innerText.replace(/\s+/g, ' ').trim()).join(' | '));
  await catalogHas(2);
  await sleep(300);
  await result('listed=' + page.store.get().photos.length);
  click(summary.querySelector('#importAnyway'));
  await catalogHas(3);
  await until(() => !summary.querySelector('#importAnyway'), 'the summary of the second import');
  await result('anyway=' + page.store.get().photos.map((p) => p.filename).sort().join(',') + ' ' +
               summary.querySelector('.part').textContent);
)JS";
    std::string d = driver;
    replaceAll(d, "@SECOND@", second.string());
    ASSERT_TRUE(drive(d, first, "anyway")) << log();
    EXPECT_EQ(reported("start"), "The catalog is empty. Import a roll to begin.");
    const std::string summary = reported("summary");
    EXPECT_NE(summary.find("ok:Imported: 1 photo(s)."), std::string::npos) << summary;
    EXPECT_NE(summary.find("warn:1 were already in the catalog (same file name): neg1.tif Import anyway"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("bad:1 file(s) could not be read: roto.tif"), std::string::npos) << summary;
    EXPECT_EQ(reported("listed"), "2");
    EXPECT_EQ(reported("anyway"), "neg1.tif,neg1.tif,neg2.tif Imported: 1 photo(s).");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
