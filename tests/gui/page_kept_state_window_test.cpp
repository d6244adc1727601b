// What the page holds on to in the real window: conversion settings changed
// faster than their writes come back all end up stored; a language switch
// keeps the connected body, the status line, typed sheet titles and
// grease-pencil marks; the watched folder and the grease-pencil marks come
// back after a restart; and
// what is done or refused is said (a delete that takes the originals, a
// shutter release with no body, an import that leaves a file out, the
// Original panel's import).
#include <fstream>

#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Conversion controls are moved with no wait between writes. Every value must end up both in the
// stored convParams and in the inputs.
TEST_F(PageRun, ConversionChangesMadeWithNoWaitAreAllStored) {
    const fs::path roll = negativeRoll("rapido", 1, 600, 400);
    // The three cases run in turn on the same photo, so each case's want carries the earlier
    // values. The many case still expects exposure 70 and contrast 40 from the first case. Warmth
    // steps 5, 10, … up to 5 × 12 = 60. settle() waits only on the last key moved, or on exposure
    // 0 after a reset; every earlier write is taken to be in by then.
    const std::string driver = R"JS(
  await developFirst(@ROLL@);
  const id = page.store.current().id;
  const panel = panelBody('conversion');
  const input = (k) => panel.querySelector('input[data-key="conv-' + k + '"]');
  const slide = (k, v) => {
    input(k).value = String(v);
    input(k).dispatchEvent(new Event('input', { bubbles: true }));
    input(k).dispatchEvent(new Event('change', { bubbles: true }));
  };
  // What the catalog holds, read back from the host.
  const stored = async () => {
    await page.store.refresh();
    const p = page.store.photo(id);
    return JSON.parse((p && p.convParams) || '{}');
  };
  const settle = async (k, v) => {
    // The last change sent is the last write: once it is in, every write is.
    await until(() => (JSON.parse(page.store.photo(id).convParams || '{}')[k] || 0) === v, k + ' stored');
    return stored();
  };
  const cases = [
    // Two controls moved with no wait between them.
    { name: 'two', moves: [['exposure', 70], ['contrast', 40]], want: { exposure: 70, contrast: 40 } },
    // One control moved many times, then another at once.
    { name: 'many', moves: [...Array.from({ length: 12 }, (_, i) => ['warmth', 5 * (i + 1)]), ['shadows', -20]],
      want: { exposure: 70, contrast: 40, warmth: 60, shadows: -20 } },
    // The neutral conversion right after a change.
    { name: 'reset', moves: [['red', 30], ['reset']],
      want: { exposure: 0, contrast: 0, warmth: 0, shadows: 0, red: 0 } },
  ];
  for (const c of cases) {
    for (const [k, v] of c.moves) {
      if (k === 'reset') [...panel.querySelectorAll('button')].find((b) => b.textContent === 'Neutral conversion').click();
      else slide(k, v);
    }
    const [lastKey, lastValue] = c.moves[c.moves.length - 1];
    const conv = lastKey === 'reset' ? await settle('exposure', 0) : await settle(lastKey, lastValue);
    const got = Object.keys(c.want).map((k) => k + ':' + (conv[k] || 0)).join(' ');
    const shown = Object.keys(c.want).map((k) => k + ':' + input(k).value).join(' ');
    await result(c.name + '=' + got + '|' + shown);
  }
)JS";
    // reset is the last case reported, so the run stops there.
    ASSERT_TRUE(drive(driver, roll, "reset", 240s)) << log();
    EXPECT_EQ(reported("two"), "exposure:70 contrast:40|exposure:70 contrast:40");
    EXPECT_EQ(reported("many"), "exposure:70 contrast:40 warmth:60 shadows:-20|exposure:70 contrast:40 warmth:60 shadows:-20");
    // Neutral conversion brings back to 0 even red, which was set to 30 just before it.
    EXPECT_EQ(reported("reset"), "exposure:0 contrast:0 warmth:0 shadows:0 red:0|exposure:0 contrast:0 warmth:0 shadows:0 red:0");
    EXPECT_EQ(pageErrors(), "");
}

// A simulated camera is connected in the tether panel, with typed texts and a ring mark set in the
// sheets panel. Switching to Spanish remounts both panels, and all of this must survive the
// switch. After a disconnect, a release must say that no camera is connected.
TEST_F(PageRun, ALanguageSwitchKeepsTheBodyTheStatusTitlesAndMarks) {
    const fs::path sim = work_ / "sim";
    fs::create_directories(sim / "live");
    orv::test::writeJpeg(sim / "live" / "frame0.jpg", orv::test::syntheticNegative(640, 420));
    // The simulator folder lists one camera whose live folder is the one holding frame0.jpg.
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live"}]})";
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
    const fs::path roll = negativeRoll("marcas", 1, 600, 400);

    // The switch passes tellHost: false. The panels are known to be remounted because their
    // elements are no longer the same objects held from before the switch. The state line is built
    // again from the new elements.
    const std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 1);
  const id = page.store.get().photos[0].id;
  page.store.setSelection([id], id);
  const { setLang } = await import('./i18n.js');
  const tether = () => panelBody('tether');
  const sheets = () => panelBody('sheets');
  tether().parentElement.open = true;
  sheets().parentElement.open = true;
  const q = (sel) => tether().querySelector(sel);
  click(q('.orv-sony-connect'));
  await until(() => q('.orv-sony-state').textContent.includes('ILCE-7M3'), 'the connection', 60000);
  await until(() => q('.orv-sony-prop'), 'the body\'s properties', 60000);
  await until(() => !q('.orv-tether-live').hidden, 'a live frame', 60000);
  q('.orv-tether-roll').value = 'Carrete 7';
  q('.orv-tether-roll').dispatchEvent(new Event('input', { bubbles: true }));
  const typeInto = (el, v) => { el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); };
  typeInto(sheets().querySelector('.sheets-titulo'), 'Hoja de marzo');
  typeInto(sheets().querySelector('.strips-nota'), 'revelado en casa');
  const ring = sheets().querySelector('.strips-mark-ring');
  ring.checked = true;
  ring.dispatchEvent(new Event('change', { bubbles: true }));
  const state = () => [q('.orv-sony-state').textContent, q('.orv-tether-status').textContent,
    q('.orv-sony-prop') ? 'props' : 'noprops', q('.orv-tether-live').hidden ? 'hidden' : 'live',
    q('.orv-tether-roll').value, sheets().querySelector('.sheets-titulo').value,
    sheets().querySelector('.strips-nota').value, sheets().querySelector('.strips-mark-ring').checked,
    sheets().querySelector('.strips-marks-count').textContent].join('|');
  await result('before=' + state());
  const oldTether = q('.orv-panel-tether'), oldTitle = sheets().querySelector('.sheets-titulo');
  await setLang('es', { tellHost: false });
  await until(() => q('.orv-panel-tether') && q('.orv-panel-tether') !== oldTether &&
              sheets().querySelector('.sheets-titulo') !== oldTitle, 'the panels mounted again');
  await until(() => q('.orv-sony-prop'), 'the body\'s properties again', 60000);
  await result('after=' + state());
  // A release with no body says so, and why.
  click(q('.orv-sony-disconnect'));
  await until(() => q('.orv-sony-state').textContent === '', 'the body gone');
  click(q('.orv-sony-shoot'));
  // Said right under Shoot.
  await until(() => q('.orv-sony-shot-msg').textContent.startsWith('No se pudo'), 'the failed release said', 20000);
  await result('shot=' + q('.orv-sony-shot-msg').textContent);
)JS";
    // The camera variable is unset before the assertion, so it is cleared even when the run fails.
    const bool ran = drive(driver, roll, "shot", 240s);
    ::unsetenv("ORV_CAMERA_SIM");
    ASSERT_TRUE(ran) << log();
    // The mark count is 1 because only the selected photo got the ring.
    EXPECT_EQ(reported("before"), "● ILCE-7M3|Camera connected ILCE-7M3|props|live|Carrete 7|Hoja de marzo|"
                                  "revelado en casa|true|1 photo(s) marked");
    // The connected texts and the mark count change language, while the body's name, the typed
    // texts and the ring stay as they were.
    EXPECT_EQ(reported("after"), "● ILCE-7M3|Cámara conectada ILCE-7M3|props|live|Carrete 7|Hoja de marzo|"
                                 "revelado en casa|true|1 foto(s) marcada(s)");
    EXPECT_EQ(reported("shot"), "No se pudo disparar: no hay ninguna cámara conectada");
    EXPECT_EQ(pageErrors(), "");
}

// The test runs twice on the same data. The first run chooses a folder and starts watching it; the
// second must show the folder again but leave watching stopped.
TEST_F(PageRun, TheWatchedFolderIsThereAgainAfterARestart) {
    const fs::path watched = work_ / "camara";
    fs::create_directories(watched);
    ::setenv("ORV_TEST_PANEL_ANSWER", watched.c_str(), 1);
    // The folder chooser answers with the path in ORV_TEST_PANEL_ANSWER. The driver waits for the
    // folder field to fill before Start is clicked.
    const std::string first = R"JS(
  await page.panelsReady;
  const panel = panelBody('tether');
  click(panel.querySelector('.orv-tether-choose'));
  await until(() => panel.querySelector('.orv-tether-folder').value, 'the chosen folder');
  click(panel.querySelector('.orv-tether-start'));
  await until(() => panel.querySelector('.orv-tether-status').textContent.startsWith('Watching: '), 'the watch');
  await result('first=' + panel.querySelector('.orv-tether-folder').value);
)JS";
    // The answer variable is unset before the assertion, so it is cleared even if the run fails.
    const bool ran = drive(first, work_, "first", 120s);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    ASSERT_TRUE(ran) << log();
    // The path comes back; watching waits for Start.
    const std::string second = R"JS(
  await page.panelsReady;
  const panel = panelBody('tether');
  await result('second=' + panel.querySelector('.orv-tether-folder').value + '|' +
               panel.querySelector('.orv-tether-start').disabled + ' ' + panel.querySelector('.orv-tether-stop').disabled);
)JS";
    ASSERT_TRUE(drive(second, work_, "second", 120s)) << log();
    EXPECT_EQ(reported("first"), watched.string());
    // false true means Start is enabled and Stop disabled, so nothing is watched until Start is
    // pressed.
    EXPECT_EQ(reported("second"), watched.string() + "|false true");
    EXPECT_EQ(pageErrors(), "");
}

// Grease-pencil marks are the photographer's work on a proof: they come back
// on their own photos after a relaunch on the same data, and a photo whose
// marks were cleared stays clear.
TEST_F(PageRun, GreasePencilMarksAreThereAgainAfterARestart) {
    const fs::path roll = negativeRoll("lapiz", 3, 300, 200);
    // The photos are marked as follows. Photo 0 gets a ring and a dot with colour a. Photo 1 gets
    // a cross and brackets with colour b. Photo 2's scribble is ticked twice, which leaves it
    // clear. on() waits until the marks panel names the photo before ticking, so each tick lands
    // on that photo.
    const std::string first = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = panelBody('sheets');
  panel.parentElement.open = true;
  const q = (sel) => panel.querySelector(sel);
  const photos = page.store.get().photos;
  const on = async (i) => {
    page.store.setSelection([photos[i].id], photos[i].id);
    await until(() => q('.strips-marks-photo').textContent.includes(photos[i].filename), 'photo ' + i);
  };
  const tick = (cls, colour) => {
    click(q('.strips-mark-' + cls));
    if (colour) {
      const c = q('.strips-mark-' + cls + '-colour');
      c.value = colour;
      c.dispatchEvent(new Event('change'));
    }
  };
  await on(0);
  tick('ring');
  tick('dot', 'a');
  await on(1);
  tick('cross');
  tick('brackets', 'b');
  // The third photo's marks are cleared again.
  await on(2);
  tick('scribble');
  tick('scribble');
  await result('first=' + q('.strips-marks-count').textContent);
)JS";
    ASSERT_TRUE(drive(first, roll, "first", 180s)) << log();
    // Two photos are marked: the third, cleared again, is not counted.
    EXPECT_EQ(reported("first"), "2 photo(s) marked");

    // The same data folders, a new start: each photo shows its own marks,
    // and they are what a strip sheet of the roll draws.
    const fs::path target = fs::path(std::getenv("HOME")) / "lapiz.jpg";
    ::setenv("ORV_TEST_PANEL_ANSWER", target.c_str(), 1);
    // The host's postMessage is wrapped so the marks sent with the strip sheet request are copied
    // before being passed on. The sheet is made from all three photos at 1200 pixels wide. The
    // status containing × is taken as the sheet being done. Its file goes to HOME/lapiz.jpg, the
    // chooser's answer.
    const std::string second = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().photos.length === 3, 'the catalog');
  const panel = panelBody('sheets');
  panel.parentElement.open = true;
  const q = (sel) => panel.querySelector(sel);
  const photos = page.store.get().photos;
  const shown = async (i) => {
    page.store.setSelection([photos[i].id], photos[i].id);
    await until(() => q('.strips-marks-photo').textContent.includes(photos[i].filename), 'photo ' + i);
    return ['ring', 'cross', 'brackets', 'scribble', 'dot'].filter((k) => q('.strips-mark-' + k).checked)
      .map((k) => k + ':' + q('.strips-mark-' + k + '-colour').value).join(' ');
  };
  await result('marks=' + [await shown(0), await shown(1), await shown(2)].join('|') + '|' +
               q('.strips-marks-count').textContent);
  let sent = null;
  const handler = window.webkit.messageHandlers.orv;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (msg) => {
    if (msg && msg.action === 'hojaTiras') sent = JSON.parse(JSON.stringify(msg.marcas));
    return post(msg);
  };
  page.store.setSelection(photos.map((p) => p.id));
  q('.strips-anchoPx').value = '1200';
  click(q('.sheets-strips-save'));
  await until(() => q('.sheets-strips-status').textContent.includes('×'), 'the strip sheet', 120000);
  const name = (id) => photos.find((p) => p.id === id).filename;
  await result('sent=' + Object.keys(sent).map((id) => name(id) + ':' + JSON.stringify(sent[id])).sort().join(' '));
)JS";
    // The answer variable is unset before the assertion, as in the other runs.
    const bool ran = drive(second, roll, "sent", 240s);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    ASSERT_TRUE(ran) << log();
    // Marks without a chosen colour show v. The third photo's entry is empty, and the count is
    // again 2.
    EXPECT_EQ(reported("marks"), "ring:v dot:a|cross:v brackets:b||2 photo(s) marked");
    // Only neg1 and neg2 appear in the sent map; the cleared third photo is left out.
    EXPECT_EQ(reported("sent"), R"(neg1.tif:{"flag":"pick","p":1,"ko":"v","kp":"a"} )"
                                R"(neg2.tif:{"flag":"reject","c":1,"kx":"v","kc":"b"})");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(pageErrors(), "");
}

// Several things are checked in one run. A delete with the trash box ticked must say so, and the
// box must be clear afterwards. A file whose name is not UTF-8 must be refused with that reason.
// The Original panel's Import must report its photo the way a drop does.
TEST_F(PageRun, DeletesImportsAndTheOriginalPanelSayWhatTheyDid) {
    const fs::path roll = negativeRoll("borrar", 2, 600, 400);
    // A name that is not UTF-8 text, beside a photo the Original panel imports.
    const fs::path odd = work_ / "raro";
    fs::create_directories(odd);
    // Byte 0xff can never appear in UTF-8, so this name cannot be valid text.
    fs::copy_file(roll / "neg1.tif", odd / std::string("neg\xff.tif"));
    // The last argument gives the file its number, neg7.tif, which is the name used for @SINGLE@
    // below.
    const fs::path single = negativeRoll("suelta", 1, 600, 400, 7);
    // The box is ticked for the first delete, which goes ahead; the second delete is asked about
    // and then cancelled. Ticking the box while the question is open must change the question at
    // once. Cancelling must leave the box clear too.
    const std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 2);
  const photos = page.store.get().photos;
  const panel = panelBody('photo');
  panel.parentElement.open = true;
  const box = panel.querySelector('.photo-trash-too');
  const question = panel.querySelector('.photo-confirm-text');
  const ask = (pid) => { page.store.setSelection([pid], pid); click(panel.querySelector('.photo-delete')); return question.textContent.trim(); };
  // Ticked: the question says the originals go too; the box is clear afterwards.
  box.checked = true;
  box.dispatchEvent(new Event('change', { bubbles: true }));
  const first = ask(photos[0].id);
  const gone = photos[0].path;
  click(panel.querySelector('.photo-delete-yes'));
  await until(() => page.store.get().photos.length === 1, 'the delete');
  const second = ask(photos[1].id);
  const boxAfter = box.checked;
  // Ticked while the question is open: it says so at once.
  box.checked = true;
  box.dispatchEvent(new Event('change', { bubbles: true }));
  const ticked = question.textContent.trim();
  click(panel.querySelector('.photo-delete-no'));
  await result('delete=' + first + '|' + boxAfter + '|' + second + '|' + ticked + '|' + box.checked + '|' + gone);

  // An import that leaves a file out says which and why.
  window._orvHandleDrop(['@ODD@']);
  const summary = $('importSummary');
  await until(() => !summary.hidden && summary.querySelector('.part.bad'), 'the summary');
  await result('refused=' + summary.querySelector('.part.bad div').textContent + '|' +
               summary.querySelector('.part.bad li').textContent.split(' \u2014 ')[1]);
  summary.querySelector('button.close').click();

  // The Original panel's Import says what came in, as any import.
  const original = panelBody('original');
  original.parentElement.open = true;
  const file = original.querySelector('input[data-role="lookPath"]');
  file.value = '@SINGLE@';
  [...original.querySelectorAll('button')].find((b) => b.textContent === 'Show').click();
  const importIt = [...original.querySelectorAll('button')].find((b) => b.textContent === 'Import');
  await until(() => !importIt.disabled, 'the look');
  importIt.click();
  await until(() => !summary.hidden && summary.querySelector('.part.ok'), 'the Original panel\'s summary');
  await catalogHas(2);
  await result('original=' + summary.querySelector('.part.ok').textContent + '|' + page.store.get().photos.length);
)JS";
    // @ODD@ is already inside quotes in the driver, so the raw path is put in, unlike the quoted
    // paths in the other tests.
    std::string withPaths = driver;
    replaceAll(withPaths, "@ODD@", odd.string());
    replaceAll(withPaths, "@SINGLE@", (single / "neg7.tif").string());
    ASSERT_TRUE(drive(withPaths, roll, "original", 240s)) << log();
    const std::string del = reported("delete");
    // The delete text reads as follows. First comes the trash question for neg1. Then false, the
    // box cleared after that delete. Then the plain question for neg2. Then the trash question
    // again, once the box is ticked. Then false, the box cleared by cancelling. Last comes the
    // trashed original's path.
    EXPECT_EQ(del, "Remove 1 photo from the catalog and move its original to the trash: neg1.tif?|false|"
                   "Remove 1 photo from the catalog: neg2.tif?|"
                   "Remove 1 photo from the catalog and move its original to the trash: neg2.tif?|false|" +
                       (roll / "neg1.tif").string());
    // Only the ticked delete moved its original away; the cancelled one left neg2.tif in place.
    EXPECT_FALSE(fs::exists(roll / "neg1.tif"));
    EXPECT_TRUE(fs::exists(roll / "neg2.tif"));
    EXPECT_EQ(reported("refused"), "1 file(s) were not imported:|the name of the file or of its folder is not valid UTF-8 text");
    // Two photos remain: neg2 from the roll and neg7 from the Original panel.
    EXPECT_EQ(reported("original"), "Imported: 1 photo(s).|2");
    EXPECT_EQ(pageErrors(), "");
}

// Two red-eye points are added by clicking the developed picture. Removing one must take its red
// mark off the picture while the other stays, both on the picture and in the edits.
TEST_F(PageRun, RedEyePointsShowOnThePictureAndCanBeRemoved) {
    const fs::path roll = negativeRoll("ojos", 1, 600, 400);
    // redNear scans an 80 × 80 box around the point on every canvas in the develop box. It looks
    // for a pixel with alpha over 100, red over 200 and green under 120. The click mode is chosen
    // again before the second press, because one click uses up the red-eye mode.
    const std::string driver = R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg');
  const panel = panelBody('retouch');
  panel.parentElement.open = true;
  const mode = panel.querySelector('select[data-role="clickMode"]');
  mode.value = 'redeye';
  mode.dispatchEvent(new Event('change', { bubbles: true }));
  const press = (fx, fy) => {
    const r = img.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, pointerId: 1, button: 0,
                 clientX: r.left + fx * r.width, clientY: r.top + fy * r.height };
    img.dispatchEvent(new PointerEvent('pointerdown', at));
    img.dispatchEvent(new PointerEvent('pointerup', at));
  };
  // Red marks on the picture's layers near (fx, fy): its pixels that are red.
  const redNear = (fx, fy) => {
    let found = 0;
    for (const c of document.querySelectorAll('#devBox canvas')) {
      if (!c.width || !c.height) continue;
      const g = c.getContext('2d');
      const x0 = Math.max(0, Math.round(fx * c.width) - 40), y0 = Math.max(0, Math.round(fy * c.height) - 40);
      const d = g.getImageData(x0, y0, 80, 80).data;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 100 && d[i] > 200 && d[i + 1] < 120) found++;
    }
    return found > 0;
  };
  const list = panel.querySelector('ol[data-role="redEyePoints"]');
  press(0.3, 0.4);
  n = await settled(n);
  // A red eye is one click: the mode is chosen again for the next.
  mode.value = 'redeye';
  mode.dispatchEvent(new Event('change', { bubbles: true }));
  press(0.7, 0.6);
  n = await settled(n);
  const entries = () => [...list.querySelectorAll('li:not(.none)')];
  await until(() => entries().length === 2, 'the two points listed');
  await result('shown=' + redNear(0.3, 0.4) + ' ' + redNear(0.7, 0.6) + ' ' + entries().length);
  // The stray one goes; the other stays, on the picture and in the edits.
  entries()[0].querySelector('button').click();
  n = await settled(n);
  await until(() => entries().length === 1, 'one point left');
  const e = page.develop.stats().edits;
  await result('removed=' + e.redeyeCount + ' ' + Number(e.redeye0x).toFixed(2) + ' ' + Number(e.redeye0y).toFixed(2) + ' ' +
               redNear(0.3, 0.4) + ' ' + redNear(0.7, 0.6));
)JS";
    ASSERT_TRUE(drive(driver, roll, "removed", 240s)) << log();
    // Both points are drawn in red and both are listed.
    EXPECT_EQ(reported("shown"), "true true 2");
    // One point is left. It is the second press, now stored as point 0 with x 0.70, and only its
    // mark is still red.
    EXPECT_EQ(reported("removed"), "1 0.70 0.40 false true");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
