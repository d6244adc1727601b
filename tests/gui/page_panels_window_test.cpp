// The panel host of the real page, with panels written here: a working one
// gets its section and a context that reaches the bridge, the store and the
// host's page functions; broken ones (a syntax error, a throwing mount, a
// wrong shape, a missing file, a name that leaves the folder) are logged and
// left out while the page goes on. Also the preview lane's rules: one
// request in flight, the newest value wins, a reply that never comes does not
// hold the lane, and a late answer is dropped.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The panel files below stand in the page's `js/panels` tree for this run, and the script checks
// the mounting, the panel context and the `LatestLane` rules in one page.
TEST_F(PageRun, PanelsMountInTheirViewsAndBrokenOnesAreLeftOut) {
    // `index.js` lists seven names, and only `good` is whole. `broken` does not parse, `throws`
    // throws from mount, `missing` has no file, `../main` leaves the folder, `shapeless` exports a
    // number, and `late` returns a rejected promise from mount.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"js/panels/index.js",
         "export default ['good', 'broken', 'throws', 'missing', '../main', 'shapeless', 'late'];\n"},
        {"js/panels/good.js", R"JS(
export default {
  id: 'good', title: { es: 'Bueno', en: 'Good' }, view: 'develop',
  mount(el, ctx) {
    const b = document.createElement('button');
    b.id = 'goodButton';
    b.textContent = 'ok';
    el.appendChild(b);
    ctx.on('_orvProgress', (done, total) => { b.textContent = done + ' of ' + total; });
    window.goodCtx = ctx;
  },
};
)JS"},
        {"js/panels/broken.js", "export default { id: 'broken', \n"},
        {"js/panels/throws.js",
         "export default { id: 'throws', title: {es: 'x', en: 'x'}, view: 'library', "
         "mount() { throw new Error('boom'); } };\n"},
        {"js/panels/shapeless.js", "export default 42;\n"},
        {"js/panels/late.js",
         "export default { id: 'late', title: {es: 'Tarde', en: 'Late'}, view: 'library', "
         "mount() { return Promise.reject(new Error('later')); } };\n"},
    };
    // The script reports each check as a result that the expectations below read by name. The lane
    // checks drive `run` promises by hand through `calls`, so the order of resolves and the
    // `sleep(0)` between them fix what each lane may show.
    const std::string driver = R"JS(
  const mounted = await page.panelsReady;
  await result('mounted=' + mounted.join(','));
  const sections = (id) => [...$(id).querySelectorAll('details.panel')].map((d) => d.dataset.panel + ':' + d.querySelector('summary').textContent);
  await result('develop=' + sections('developPanels').join(',') + ' library=' + sections('libraryPanels').join(','));
  const ctx = window.goodCtx;
  await result('ctx=' + Object.keys(ctx).sort().join(','));
  const d = await ctx.action('diag', { msg: 'from a panel' });
  await result('action=' + JSON.stringify(d) + ' sel=' + JSON.stringify(ctx.selection()) + ' cur=' + ctx.current() + ' lang=' + (ctx.lang() === page.t('library').startsWith('A') ? 'x' : ctx.lang()));
  const rejected = await ctx.action('noSuchAction').then(() => 'resolved', (e) => e.message);
  await result('rejects=' + rejected);
  // A page function the host calls reaches both the page and the panel.
  window._orvProgress(1, 4);
  await result('progress=' + $('goodButton').textContent + ' / ' + $('progressText').textContent.replace(/^\D+/, ''));
  window._orvProgress(4, 4);
  $('lang').click();
  await sleep(50);
  await result('relabelled=' + [...$('developPanels').querySelectorAll('summary')].map((s) => s.textContent).join(','));

  const { LatestLane } = await import('./latest.js');
  const calls = [];
  const shown = [];
  const failed = [];
  const lane = new LatestLane({
    run: (v) => new Promise((resolve, reject) => calls.push({ v, resolve, reject })),
    show: (r) => shown.push(r), fail: (e) => failed.push(e.message), patience: 300 });
  lane.request(1); lane.request(2); lane.request(3);
  await result('inflight=' + calls.map((c) => c.v).join(','));
  calls[0].resolve('r1');
  await sleep(0);
  await result('newest=' + calls.map((c) => c.v).join(',') + ' shown=' + shown.join(','));
  // The answer for 3 never comes: after the lane's patience 4 goes out anyway.
  lane.request(4);
  await until(() => calls.length === 3, 'the request after a lost reply', 5000);
  calls[2].resolve('r4');
  await sleep(0);
  calls[1].resolve('r3 late');
  await sleep(0);
  lane.request(5);
  calls[3].reject(new Error('no image'));
  await sleep(0);
  lane.request(6);
  lane.reset();
  await sleep(0);
  if (calls[4]) calls[4].resolve('r6 after reset');
  await sleep(0);
  await result('lane=' + shown.join(',') + ' failed=' + failed.join(',') + ' sent=' + lane.sent);
  // A value allowed to jump goes out at once and the one it overtook is
  // stale; one that may not jump waits as usual.
  const jumpCalls = [], jumpShown = [];
  const jumping = new LatestLane({
    run: (v) => new Promise((resolve) => jumpCalls.push({ v, resolve })),
    show: (r) => jumpShown.push(r), jumps: (v, out) => v.full && !out.full });
  jumping.request({ n: 1 }); jumping.request({ n: 2 }); jumping.request({ n: 3, full: true });
  jumping.request({ n: 4, full: true });
  jumpCalls[0].resolve('r1 overtaken');
  await sleep(0);
  jumpCalls[1].resolve('r3');
  await sleep(0);
  if (jumpCalls[2]) jumpCalls[2].resolve('r4');
  await sleep(0);
  await result('jumped=' + jumpCalls.map((c) => c.v.n).join(',') + ' shown=' + jumpShown.join(',') + ' busy=' + jumping.busy());
)JS";
    // This starts the page with the panel files above, and a positive pid means the application is
    // running.
    pid_t app = startPage(driver, files);
    ASSERT_GT(app, 0);
    // `jumped` is the script's last result, so reaching it means every earlier result was
    // reported.
    ASSERT_TRUE(waitForResult("jumped", 120s)) << log();
    EXPECT_EQ(finish(app), 0);

    // `late` is left out as well: a mount whose promise rejects counts as a failed mount.
    EXPECT_EQ(reported("mounted"), "good");
    // The titles follow the language: English first (the test session's), then Spanish.
    EXPECT_EQ(reported("develop"), "good:Good library=") << log();
    // Clicking the language button retitles the mounted section from Good to Bueno.
    EXPECT_EQ(reported("relabelled"), "Bueno");
    EXPECT_EQ(reported("ctx"), "action,current,develop,lang,listen,on,refresh,selection,subscribe");
    // Nothing is selected, so the selection is empty and the current photo is null; only this
    // prefix is compared because the `lang=` part is not checked.
    EXPECT_NE(reported("action").find("{\"ok\":true} sel=[] cur=null lang="), std::string::npos) << log();
    EXPECT_EQ(reported("rejects"), "Unknown action");
    // A single call to `_orvProgress` reaches both the panel's listener and the page's progress
    // text, and the text's leading non-digits are stripped before the comparison.
    EXPECT_EQ(reported("progress"), "1 of 4 / 1 / 4");
    // Requests 2 and 3 arrive while 1 is in flight, so only 1 has been run.
    EXPECT_EQ(reported("inflight"), "1");
    // Once r1 is shown the lane runs only its newest waiting value, 3, and 2 is never run.
    EXPECT_EQ(reported("newest"), "1,3 shown=r1");
    // The reply for 3 never comes, so after 300 ms of patience 4 is run and r4 is shown, while the
    // late r3 is dropped. Value 5 is rejected, which records `no image`. Value 6 is run, but
    // `reset` drops its answer. That makes five values sent: 1, 3, 4, 5 and 6.
    EXPECT_EQ(reported("lane"), "r1,r4 failed=no image sent=5");
    // Value 3 is full while 1 is not, so it jumps and 2 is dropped; r1 arrives stale and is not
    // shown. Value 4 is full but the value out is too, so it waits for r3. After r4 the lane is
    // idle.
    EXPECT_EQ(reported("jumped"), "1,3,4 shown=r3,r4 busy=false");
    // Every broken panel is named in the log; nothing else went wrong.
    const std::string errors = pageErrors();
    // Each of the six broken panels must be named in the log with its own kind of failure.
    for (const char* name : {"panel broken failed to load", "panel throws failed while mounting",
                             "panel missing failed to load", "panel ../main has an invalid name",
                             "panel shapeless does not export", "panel late failed while mounting"})
        EXPECT_NE(errors.find(name), std::string::npos) << name << "\n" << errors;
    // Every error line must mention a panel, so no other error happened while the page loaded.
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.find("panel "), std::string::npos) << line;
}

}  // namespace
