// Every writer of a photo's conversion settings goes down one lane, in the
// real page: a change made while "Apply to the roll" runs, or while the film
// base picked by hand is being stored, lands on top of it and is never
// undone by it.
#include "tests/gui/PageRun.h"

#include "tests/support/frame_fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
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
    const fs::path roll = negativeRoll("ocho", 8, 240, 160);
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
    ASSERT_TRUE(drive(driver, roll, "afterFourth", 300s)) << log();
    const std::string rest = "c0,c0,c0,c0,c0,c0,c0";
    EXPECT_EQ(reported("atOnce"), "55 30|" + rest + "|55|Applied to 8 photos of the roll");
    EXPECT_EQ(reported("afterFirst"), "55 40|" + rest + "|55|Applied to 8 photos of the roll");
    EXPECT_EQ(reported("afterFourth"), "55 50|" + rest + "|55|Applied to 8 photos of the roll");
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(PageRun, AFilmBasePickedByHandKeepsAChangeMadeWhileItIsStored) {
    const fs::path roll = work_ / "base";
    fs::create_directories(roll);
    orv::test::writeTiff(roll / "framed.tif", orv::test::framedNegative({}));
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
    ASSERT_TRUE(drive(driver, roll, "base", 240s)) << log();
    EXPECT_EQ(reported("base"), "true 55 55");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
