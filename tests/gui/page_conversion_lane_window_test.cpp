// Every writer of a photo's conversion settings goes down one lane, in the
// real page: a change made while "Apply to the roll" runs, or while the film
// base picked by hand is being stored, lands on top of it and is never
// undone by it.
#include "tests/gui/HandRun.h"
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "tests/support/frame_fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

// Watches the page's requests as its log sees them, in the turn each goes
// out: `sent(name, pred)` resolves at the first request `name` whose
// logged parameters (their JSON text, cut after 240 characters) pass `pred`.
constexpr const char* kWatch = R"JS(
const watchers = [];
(await import('./bridge.js')).onLog((kind, text) => {
  for (const w of [...watchers]) {
    if (kind === 'out' && text.startsWith('→ ' + w.name + ' ') && w.pred(text.slice(w.name.length + 3))) {
      watchers.splice(watchers.indexOf(w), 1);
      w.resolve();
    }
  }
});
const sent = (name, pred) => new Promise((resolve) => watchers.push({ name, pred, resolve }));
const photoOf = (params) => (/"photoId":"([^"]*)"/.exec(params) || [])[1];
const slide = (input, v) => {
  input.value = String(v);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
};
const conv = (pid) => { const p = page.store.photo(pid); return JSON.parse((p && p.convParams) || '{}'); };
)JS";

TEST_F(PageRun, ApplyingToTheRollKeepsAChangeMadeWhileItRuns) {
    // Eight photos in the roll "ocho", so each apply writes the current photo and seven others;
    // the expected status below counts all eight.
    const fs::path roll = negativeRoll("ocho", 8, 240, 160);
    // For each moment, the driver resets exposure to 0 and sets a new contrast, starts "Apply to
    // the roll", and moves exposure to 55 either at once or after the Nth write to another photo.
    // It then reports: the current photo's exposure and contrast, each other photo as c/x
    // (contrast matched or not) plus its exposure, the slider value, and the panel status.
    const std::string driver = std::string(kWatch) + R"JS(
  await developFirst(@ROLL@, 8);
  const id = page.store.current().id;
  const others = page.store.get().photos.map((p) => p.id).filter((p) => p !== id);
  const panel = panelBody('conversion');
  const input = (k) => panel.querySelector('input[data-key="conv-' + k + '"]');
  const status = () => panel.querySelector('.panel-reply').textContent;
  // The moment the exposure moves: in the same turn as the click, or once
  // the roll's first or fourth other photo is being written.
  const moments = [['atOnce', 0], ['afterFirst', 1], ['afterFourth', 4]];
  let contrast = 30;
  for (const [name, writes] of moments) {
    slide(input('exposure'), 0);
    slide(input('contrast'), contrast);
    await until(() => conv(id).contrast === contrast && !conv(id).exposure, 'the photo\'s own change stored');
    panel.querySelector('.panel-reply').textContent = '';
    let seen = 0;
    const nth = writes ? sent('setConvParams', (p) => photoOf(p) !== id && ++seen === writes) : null;
    panel.querySelector('button[data-act="conv-roll"]').click();
    if (nth) await nth;
    slide(input('exposure'), 55);
    await until(() => status().startsWith('Applied to'), 'the roll done', 120000);
    await until(() => conv(id).exposure === 55, 'the exposure stored', 60000).catch(() => {});
    await page.store.refresh();
    const me = conv(id);
    const rest = others.map((o) => (conv(o).contrast === contrast ? 'c' : 'x') + (conv(o).exposure || 0)).join(',');
    await result(name + '=' + (me.exposure || 0) + ' ' + me.contrast + '|' + rest + '|' + input('exposure').value + '|' + status());
    contrast += 10;
  }
)JS";
    // The driver waits for "afterFourth" because it is the last moment reported, so the earlier
    // results are already in the log.
    ASSERT_TRUE(drive(driver, roll, "afterFourth", 300s)) << log();
    // Each of the seven other photos must carry the roll's contrast and no exposure, so the 55 set
    // afterwards never spread to them.
    const std::string rest = "c0,c0,c0,c0,c0,c0,c0";
    // Contrast starts at 30 and rises by 10 per moment, so atOnce expects 30, afterFirst 40 and
    // afterFourth 50. In each case the exposure of 55 set during the apply must survive it.
    EXPECT_EQ(reported("atOnce"), "55 30|" + rest + "|55|Applied to 8 photos of the roll");
    EXPECT_EQ(reported("afterFirst"), "55 40|" + rest + "|55|Applied to 8 photos of the roll");
    EXPECT_EQ(reported("afterFourth"), "55 50|" + rest + "|55|Applied to 8 photos of the roll");
    EXPECT_EQ(pageErrors(), "");
}

// A single framed negative is enough here, since the race is between storing the hand-picked base
// and an exposure change on the same photo.
TEST_F(PageRun, AFilmBasePickedByHandKeepsAChangeMadeWhileItIsStored) {
    const fs::path roll = work_ / "base";
    fs::create_directories(roll);
    orv::test::writeTiff(roll / "framed.tif", orv::test::framedNegative({}));
    // The watcher resolves at the first setConvParams whose logged baseR is positive, which is the
    // moment the picked base goes out. The exposure is moved right after that.
    const std::string driver = std::string(kWatch) + R"JS(
  await developFirst(@ROLL@);
  const id = page.store.current().id;
  const tools = panelBody('develop-tools');
  const out = tools.querySelector('.panel-reply');
  const exposure = panelBody('conversion').querySelector('input[data-key="conv-exposure"]');
  click(tools.querySelector('[data-tool="base"]'));
  const pic = await until(() => tools.querySelector('.panel-pictures img'), 'the base picture');
  await until(() => pic.complete && pic.naturalWidth > 0 && out.textContent.startsWith('Click'), 'the picture to load');
  // The exposure moves in the turn the base goes out to be stored.
  const storing = sent('setConvParams', (p) => Number((/"baseR":([-0-9.e]+)[,}]/.exec(p) || [])[1]) > 0);
  const r = pic.getBoundingClientRect();
  click(pic, { clientX: r.left + r.width * 0.04, clientY: r.top + r.height * 0.5 });
  await storing;
  slide(exposure, 55);
  await until(() => conv(id).baseR > 0 && conv(id).exposure === 55, 'both stored', 60000).catch(() => {});
  await sleep(500);
  await page.store.refresh();
  const c = conv(id);
  await result('base=' + (c.baseR > 0) + ' ' + (c.exposure || 0) + ' ' + exposure.value);
)JS";
    // The driver waits for "base", the only result this driver reports.
    ASSERT_TRUE(drive(driver, roll, "base", 240s)) << log();
    // Three checks in order: a base is stored, the stored exposure is still 55, and the slider
    // still shows 55.
    EXPECT_EQ(reported("base"), "true 55 55");
    EXPECT_EQ(pageErrors(), "");
}

// Two applies and the next photo opened at once, at the machine's speed and
// at a person's pace (300 ms between steps), on the roll alone and on a
// catalog of 6,000 photos, where every write's listing takes its time: every
// photo of the roll ends with the second set, and showing the next photo
// (whose write still waits) never fixes an older one.
class RollApplies : public PageRun, public ::testing::WithParamInterface<int> {};

// The parameter is how many photos of other rolls the catalog holds beforehand. Zero runs the roll
// alone; a positive count makes every write's listing carry them.
TEST_P(RollApplies, TheRollKeepsTheLastSetAppliedWhenTheNextPhotoOpens) {
    const int others = GetParam();
    const fs::path roll = negativeRoll("ocho", 8, 240, 160);
    // The extra catalog is written only when the parameter is non-zero; with zero the import
    // starts from an empty data folder.
    if (others) {
        // Photos of other rolls, listed with every write.
        bj::array photos;
        for (int i = 0; i < others; ++i) {
            // Ids "OTRA-0" onward in roll "otras" cannot collide with the roll under test, and the
            // driver filters on roll 'ocho'.
            const std::string id = "OTRA-" + std::to_string(i);
            photos.push_back(bj::object{{"id", id}, {"path", (work_ / "otras" / (id + ".tif")).string()},
                                        {"filename", id + ".tif"}, {"roll", "otras"}, {"isNegative", true}});
        }
        // The data folder is created first so that catalog.json can be written into it before the
        // page starts.
        fs::create_directories(orv::platform::dataDir());
        writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(bj::object{{"photos", photos}}));
    }
    // Each pass sets contrast to `first`, applies, sets `first + 5`, applies again and opens the
    // next photo. Steps come either in one turn or 300 ms apart. The pass waits for the roll's
    // status and for the lane to drain before reading every roll photo's contrast and the slider.
    std::string driver = std::string(kWatch) + R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, @ALL@);
  const ids = page.store.get().photos.filter((p) => p.roll === 'ocho').map((p) => p.id);
  page.store.setSelection([ids[0]], ids[0]);
  key('d');
  await settled(0);
  const panel = panelBody('conversion');
  const input = (k) => panel.querySelector('input[data-key="conv-' + k + '"]');
  const status = () => panel.querySelector('.panel-reply').textContent;
  const lane = await import('./convLane.js');
  // Each step a person's hand takes, `pace` ms apart (0: in one turn).
  for (const [name, pace, first] of [['atOnce', 0, 20], ['personsPace', 300, 30]]) {
    const id = page.store.current().id;
    const rest = async () => { if (pace) await sleep(pace); };
    panel.querySelector('.panel-reply').textContent = '';
    slide(input('contrast'), first);
    await rest();
    panel.querySelector('button[data-act="conv-roll"]').click();
    await rest();
    slide(input('contrast'), first + 5);
    await rest();
    panel.querySelector('button[data-act="conv-roll"]').click();
    await rest();
    key('ArrowRight');
    await until(() => page.store.current().id !== id, 'the next photo');
    await until(() => status().startsWith('Applied'), 'the roll done', 240000);
    await lane.inLane(() => {});
    await page.store.refresh();
    await result(name + '=' + ids.map((p) => conv(p).contrast).join(',') + '|' + input('contrast').value);
  }
)JS";
    // The import waits for the whole catalog: the other rolls' photos plus the eight of the roll,
    // for example 5992 + 8 = 6000.
    replaceAll(driver, "@ALL@", std::to_string(others + 8));
    // "personsPace" is the second and last pass, so waiting for it covers "atOnce" too.
    ASSERT_TRUE(drive(driver, roll, "personsPace", 300s)) << log();
    // The first pass applies 20 and then 20 + 5, so all eight photos and the slider must end at
    // 25, the second set.
    EXPECT_EQ(reported("atOnce"), "25,25,25,25,25,25,25,25|25");
    // The second pass applies 30 and then 35, so every photo must end at 35, even though the next
    // photo was shown while its write still waited.
    EXPECT_EQ(reported("personsPace"), "35,35,35,35,35,35,35,35|35");
    EXPECT_EQ(pageErrors(), "");
}

// 5992 other photos plus the roll's eight make the 6,000-photo catalog; 0 runs the roll alone.
INSTANTIATE_TEST_SUITE_P(Catalogs, RollApplies, ::testing::Values(0, 5992));

// A film base whose answer comes once another photo is shown lands on the
// photo it was picked on, and the panel says whose base it is instead of
// showing it as the photo now shown.
TEST_F(PageRun, AFilmBasePickedBeforeTheNextPhotoLandsOnItsOwnPhoto) {
    // Two negatives, so there is a next photo to open between picking the base and its answer.
    const fs::path roll = work_ / "bases";
    fs::create_directories(roll);
    orv::test::writeTiff(roll / "framed1.tif", orv::test::framedNegative({}));
    orv::test::writeTiff(roll / "framed2.tif", orv::test::framedNegative({}));
    const std::string driver = std::string(kWatch) + R"JS(
  await developFirst(@ROLL@, 2);
  const id = page.store.current().id;
  const tools = panelBody('develop-tools');
  const out = tools.querySelector('.panel-reply');
  click(tools.querySelector('[data-tool="base"]'));
  const pic = await until(() => tools.querySelector('.panel-pictures img'), 'the base picture');
  await until(() => pic.complete && pic.naturalWidth > 0 && out.textContent.startsWith('Click'), 'the picture to load');
  const r = pic.getBoundingClientRect();
  // The base is picked and the next photo opened before the answer comes.
  click(pic, { clientX: r.left + r.width * 0.04, clientY: r.top + r.height * 0.5 });
  key('ArrowRight');
  const next = page.store.current().id;
  await until(() => conv(id).baseR > 0 || out.textContent.includes('base'), 'the answer', 60000).catch(() => {});
  await until(() => conv(id).baseR > 0, 'the base stored', 20000).catch(() => {});
  await until(() => out.textContent.endsWith('stored'), 'the words', 20000).catch(() => {});
  await page.store.refresh();
  tools.scrollIntoView({ block: 'center' });
  await result('base=' + (next !== id) + ' ' + (conv(id).baseR > 0) + ' ' + (conv(next).baseR > 0) + '|' + out.textContent);
  await fileAppears(@SHOT@);
)JS";
    // This test starts the page itself instead of calling drive, so it substitutes the
    // placeholders by hand. Each path is quoted to become a JavaScript string literal.
    std::string text = driver;
    const fs::path shot = work_ / "shot.png";
    replaceAll(text, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(text, "@SHOT@", "'" + shot.string() + "'");
    const pid_t app = startPage(text);
    ASSERT_GT(app, 0);
    // The page reports "base" and then waits on fileAppears for the shot file, which holds it
    // still for the screenshot.
    ASSERT_TRUE(waitForResult("base", 240s)) << log();
    screenshot("film-base-answered-on-the-next-photo");
    // Answering the shot path ends the page's last wait, so it can only finish after the
    // screenshot is taken.
    answer(shot);
    EXPECT_EQ(finish(app), 0);
    // The next photo differs from the first. Only the photo the base was picked on holds a base,
    // and the panel names that photo's file rather than the one shown.
    EXPECT_EQ(reported("base"), "true true false|framed1.tif: film base stored");
    EXPECT_EQ(pageErrors(), "");
}

#ifdef ORV_POINTER_HAND
// The fixture adds the real-pointer helpers (calibrate, hand, matchScreen, boxes, sx/sy) used
// below.
class ConversionHand : public HandRun {};

// "Apply to the roll", then at once the exposure's knob taken by the real
// pointer and drawn right: while the hand holds it, the roll's writes come
// back and the panel shows the stored settings again, but the knob stays
// under the hand, and the release stores what the hand set.
TEST_F(ConversionHand, AKnobHeldWhileTheRollIsGivenItsSetIsNeverReset) {
    const fs::path roll = negativeRoll("ocho", 8, 240, 160);
    // go, release and shot are files the test and the page or the hand wait on, each marking one
    // step of the handshake.
    const fs::path go = work_ / "go.png", release = work_ / "release.png", shot = work_ / "shot.png";
    std::string driver = std::string(kWatch) + kHandPrelude + R"JS(
  await developFirst(@ROLL@, 8);
  const id = page.store.current().id;
  const others = page.store.get().photos.map((p) => p.id).filter((p) => p !== id);
  const panel = panelBody('conversion');
  const input = (k) => panel.querySelector('input[data-key="conv-' + k + '"]');
  const status = () => panel.querySelector('.panel-reply').textContent;
  const lane = await import('./convLane.js');
  slide(input('contrast'), 20);
  await until(() => conv(id).contrast === 20, 'the contrast stored');
  panel.closest('details').open = true;
  const exposure = input('exposure');
  const apply = panel.querySelector('button[data-act="conv-roll"]');
  // Both under the pointer's reach: the exposure just below the toolbar
  // that stays at the top of the side, Apply further down.
  let side = exposure.parentElement;
  while (side && !(side.scrollHeight > side.clientHeight && /auto|scroll/.test(getComputedStyle(side).overflowY))) side = side.parentElement;
  side.scrollTop += exposure.getBoundingClientRect().top - ($('devToolbar').getBoundingClientRect().bottom + 12);
  await sleep(300);
  await calibrate(@GO@);
  // Where the knob stands at 0 and where it is drawn to (+50).
  const r = exposure.getBoundingClientRect();
  const at = (v) => r.left + 8 + ((v + 100) / 200) * (r.width - 16);
  const a = apply.getBoundingClientRect();
  if (document.elementFromPoint(at(0), r.top + r.height / 2) !== exposure ||
      document.elementFromPoint(a.left + a.width / 2, a.top + a.height / 2) !== apply) throw new Error('the controls out of reach');
  await result('places=' + place(apply) + ';' + [Math.round(at(0)), Math.round(r.top + r.height / 2), Math.round(at(50)), 1].join(','));
  // The hand's last motion puts the knob where the drag ends: the value of
  // the pixels the hand goes from and to.
  const last = Math.round(((Math.round(at(50)) - Math.round(at(0))) / (r.width - 16)) * 200);
  let top = 0;
  exposure.addEventListener('input', () => { top = Math.max(top, Number(exposure.value)); });
  await until(() => top >= last, 'the knob drawn right', 60000);
  // A listing arriving while the hand holds the knob: the roll's own, or
  // one asked for when the roll was already done.
  const listed = new Promise((res) => { const off = page.store.subscribe((w) => { if (w === 'catalog') { off(); res(); } }); });
  if (status().startsWith('Applied')) page.store.refresh();
  await listed;
  for (let i = 0; i < 3; i++) await new Promise((res) => setTimeout(res, 0));
  const held = Number(exposure.value);
  await result('holding=' + held);
  await until(() => conv(id).exposure === held, 'the exposure stored', 30000).catch(() => {});
  await until(() => status().startsWith('Applied'), 'the roll done', 120000);
  await lane.inLane(() => {});
  await page.store.refresh();
  const me = conv(id);
  const rest = others.map((o) => (conv(o).contrast === 20 ? 'c' : 'x') + (conv(o).exposure || 0)).join(',');
  await result('held=' + held + '|' + (me.exposure || 0) + ' ' + me.contrast + '|' + rest + '|' + exposure.value);
  await fileAppears(@SHOT@);
)JS";
    // The three paths are quoted so they become JavaScript string literals in the driver.
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    replaceAll(driver, "@SHOT@", "'" + shot.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // The driver's calibrate step waits on the go file; this screen match must succeed before any
    // box the page reports can be mapped to the screen.
    ASSERT_TRUE(matchScreen(go)) << log();
    ASSERT_TRUE(waitForResult("places", 60s)) << log();
    // The first box is Apply's place. The second packs the knob's x at 0, its centre y, the x at
    // +50 as the width, and 1 as the height.
    const auto b = boxes(reported("places"));
    ASSERT_EQ(b.size(), 2u) << reported("places");
    // A click on Apply, and the knob taken at once and drawn right in ten motions.
    const pid_t h = hand({"move", sx(b[0].x + b[0].w / 2), sy(b[0].y + b[0].h / 2), "down", "up",
                          "move", sx(b[1].x), sy(b[1].y), "down", "glide", sx(b[1].w), sy(b[1].y), "10",
                          "wait", release.string(), "up"});
    ASSERT_GT(h, 0);
    // "holding" is reported once a catalog listing has arrived while the knob is still held, so
    // the panel's refresh has already run under the hand.
    ASSERT_TRUE(waitForResult("holding", 180s)) << log();
    // Answering the release file lets the hand's pending "up" go ahead, and the page then stores
    // the held value.
    answer(release);
    EXPECT_EQ(handDone(h), 0);
    ASSERT_TRUE(waitForResult("held", 180s)) << log();
    screenshot("conversion-knob-released");
    answer(shot);
    EXPECT_EQ(finish(app), 0);
    // The held value is read from the page's report rather than assumed, since the pixel rounding
    // of the drag decides where the knob lands.
    const int held = std::atoi(reported("holding").c_str());
    // The drag aims at +50; at least 40 shows the knob was really drawn right and not reset by the
    // refresh.
    EXPECT_GE(held, 40) << reported("holding");
    const std::string v = std::to_string(held);
    // Expected: the held value, then the stored exposure equal to it and the contrast 20 from
    // before the apply. The seven others show contrast 20 and no exposure, and the slider still
    // shows the held value.
    EXPECT_EQ(reported("held"), v + "|" + v + " 20|c0,c0,c0,c0,c0,c0,c0|" + v);
    EXPECT_EQ(pageErrors(), "");
}
#endif

}  // namespace
