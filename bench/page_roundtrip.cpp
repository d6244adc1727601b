// The bridge on the real web view: page → native → page round trips of
// 1,000 sequential actions (median and p99, against a bare native → page →
// native script evaluation), and the delivery of 1 MB and 10 MB replies
// (against parsing the same JSON natively, and against evaluating it as a
// script literal). The slider sweep runs the real page's develop view: 60
// exposure values at 60 Hz through its own slider code, against fastPreview
// calls made directly. The curve-drag sweep moves a point of the curves
// graph with 60 pointer moves at 60 Hz on a preview about 1600 pixels
// long: its last position to its full render against one render, and the
// drafts shown while dragging against the display's rate and against the
// web view's own rate of showing new pictures of a draft's size; the same drag
// with the view zoomed to 1:1 compares its release (the full-size render)
// with one full-size render asked directly. The language
// switch re-renders the page over a 1,000-photo catalog, against one
// rebuild of its grid. Needs a display:
// without one it runs itself under xvfb-run.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/HostRules.h"
#include "app/WebHost.h"
#include "bridge/AppBridge.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/TreePaths.h"

namespace {

using Clock = std::chrono::steady_clock;

// roundTrips(n) posts one benchTick before its loop and one after each awaited diag action, so n
// round trips yield n + 1 ticks. Each gap between ticks is one round trip.
constexpr const char* kBenchPage = R"HTML(<!DOCTYPE html><html><body><script>
// performance.now() is coarse in the web view, so the host times the gaps
// between the ticks posted after each answer: one round trip each.
async function roundTrips(n) {
  var tick = window.webkit.messageHandlers.orv;
  tick.postMessage({ action: 'benchTick', callbackId: '-' });
  for (var i = 0; i < n; i++) {
    await orvAction('diag', { msg: '' });
    tick.postMessage({ action: 'benchTick', callbackId: '-' });
  }
}
</script></body></html>)HTML";

// One GTK window holding a WebHost and its AppBridge. The page's messages are handled only while
// runUntil turns the GLib main context, so every wait on the page goes through runUntil or
// awaitBench.
struct Harness {
    orv::test::TempHome home;
    GtkWidget* window = nullptr;
    std::shared_ptr<orv::app::WebHost> web;
    std::shared_ptr<orv::bridge::AppBridge> bridge;
    bool loaded = false;
    // gotBench marks lastBench as not yet taken. A second bench message arriving before awaitBench
    // overwrites the first.
    boost::json::value lastBench;  // the last bench* message the page sent
    bool gotBench = false;
    std::vector<Clock::time_point> ticks;  // arrivals of benchTick

    // Without `makePage`: the bench page above. Otherwise the page it writes
    // into the harness's home, with the catalog and the services started as
    // the application starts them.
    explicit Harness(std::function<std::string(orv::test::TempHome&)> makePage = {}, int width = 800,
                     int height = 600) {
        const orv::app::PageGlobals g{.version = "bench", .idiomaSistema = "en"};
        orv::app::WebHost::Callbacks cb;
        // Messages whose action starts with "bench" are kept here and never reach the bridge.
        // benchTick only stamps its arrival time; any other bench action becomes lastBench.
        // Everything else goes to the bridge.
        cb.onMessage = [this](const std::string& text) {
            auto v = orv::json::parse(text);
            if (v && v->is_object() && v->as_object().contains("action") &&
                v->as_object().at("action").as_string().starts_with("bench")) {
                if (v->as_object().at("action").as_string() == "benchTick") {
                    ticks.push_back(Clock::now());
                    return;
                }
                lastBench = *v;
                gotBench = true;
                return;
            }
            // `bridge` is read when a message arrives, not when the callback is made. Messages
            // come only after the page loads, by which time the bridge below exists.
            bridge->receiveText(text);
        };
        web = std::make_shared<orv::app::WebHost>(g, std::move(cb));
        bridge = orv::bridge::AppBridge::create(web);
        // The message handler is registered once the bridge exists, before any page is loaded.
        web->registerMessageHandler();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_container_add(GTK_CONTAINER(window), web->widget());
        gtk_widget_show_all(window);
        // An empty string from makePage also falls back to the bench page. Only a real page gets
        // runStartup, which starts the services that page's actions need.
        std::string page = makePage ? makePage(home) : std::string();
        if (page.empty()) {
            page = (home.dir("bench") / "bench.html").string();
            std::ofstream(page) << kBenchPage;
        } else {
            bridge->runStartup();
        }
        // The unary + turns the captureless lambda into a plain function pointer for GLib, with
        // the harness passed as user data. The harness must therefore outlive its view.
        g_signal_connect(web->view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer h) {
            if (e == WEBKIT_LOAD_FINISHED) static_cast<Harness*>(h)->loaded = true;
        }), this);
        web->loadPage(page);
        // The constructor returns only after the page has finished loading.
        runUntil([this] { return loaded; });
    }
    // Each g_main_context_iteration call blocks until some event is dispatched. There is no time
    // limit, so this returns only once `done` holds.
    template <class Pred> void runUntil(Pred done) {
        while (!done()) g_main_context_iteration(nullptr, TRUE);
    }
    // Clears gotBench, so the next call waits for a newer message.
    boost::json::value awaitBench() {
        runUntil([this] { return gotBench; });
        gotBench = false;
        return lastBench;
    }
};

// The bench-page harness, made in main before registration and used by the round-trip and
// large-reply benchmarks.
Harness* harness = nullptr;

// Nearest rank, rounded: with 1,000 values, p = 0.99 gives 0.99 × 999 + 0.5 = 989.51, so index
// 989; p = 0.5 gives index 500. The vector must not be empty.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Native → page → native with nothing of ours in the way.
double bareEvaluateMicros() {
    bool done = false;
    auto t0 = Clock::now();
    // A script that does nothing but return, timed to its completion callback, as the floor any
    // bridged action sits on.
    harness->web->callAsync("return 1;", nullptr, [&](bool, const std::string&) { done = true; });
    harness->runUntil([&] { return done; });
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// One iteration only. Each of the 1,000 gaps is a page → native → page trip plus a tick post, and
// the bare evaluations run afterwards on the same loop.
void BM_PageRoundTrip(benchmark::State& state) {
    const int n = 1000;
    for (auto _ : state) {
        harness->ticks.clear();
        harness->web->evaluate("roundTrips(" + std::to_string(n) + ")");
        // n + 1 ticks: the one before the loop and one after each round trip.
        harness->runUntil([&] { return harness->ticks.size() == std::size_t(n) + 1; });
        std::vector<double> times;
        for (int i = 1; i <= n; ++i)
            times.push_back(std::chrono::duration<double, std::micro>(harness->ticks[i] - harness->ticks[i - 1]).count());
        std::vector<double> bare;
        for (int i = 0; i < n; ++i) bare.push_back(bareEvaluateMicros());
        const double med = percentile(times, 0.5), p99 = percentile(times, 0.99);
        const double bareMed = percentile(bare, 0.5);
        state.counters["median_us"] = med;
        state.counters["p99_us"] = p99;
        state.counters["bare_eval_median_us"] = bareMed;
        state.counters["ratio_to_bare"] = med / bareMed;
        // Reports the time 1,000 round trips take at the median pace: a 250 µs median gives 0.25
        // s.
        state.SetIterationTime(med * n / 1e6);
    }
}

// Builds a reply of at least `bytes` bytes: records are added until their summed size reaches the
// target, so it ends up slightly over. Each run of 36 photos shares a roll.
std::string bigReply(std::size_t bytes) {
    // Photo-like records, so the page parses objects and strings as in a catalog reply.
    boost::json::array photos;
    std::size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        boost::json::object p{{"id", "F" + std::to_string(i)},
                              {"path", "/home/user/Pictures/Rollo " + std::to_string(i / 36) + "/scan_" +
                                           std::to_string(i) + ".tif"},
                              {"roll", "Rollo " + std::to_string(i / 36)},
                              {"rating", i % 6},
                              {"tags", boost::json::array{"calle", "noche", "retrato"}}};
        // The + 1 counts the comma between array elements. The wrapping {"photos":…} object is not
        // counted.
        size += boost::json::serialize(p).size() + 1;
        photos.push_back(std::move(p));
    }
    return *orv::json::write(boost::json::object{{"photos", std::move(photos)}});
}

// Until the page has run the callback for `id` (it posts benchGot).
void armCallback(const std::string& id) {
    // The callback reports photos.length through a benchGot message, which awaitBench catches as a
    // bench action; its arrival ends the timing.
    harness->web->evaluate("window._orvCallbacks['" + id + "'] = function (r) { "
                           "window.webkit.messageHandlers.orv.postMessage({action: 'benchGot', callbackId: '-', "
                           "n: r.photos.length}); };");
}

void BM_LargeReply(benchmark::State& state) {
    // state.range(0) is in MB: 1 << 20 is 1,048,576 bytes, and 10 gives 10,485,760.
    const std::string json = bigReply(static_cast<std::size_t>(state.range(0)) << 20);
    double delivered = 0, literal = 0, parsed = 0;
    int runs = 0;
    armCallback("warm");  // first delivery pays for compiling the reply body
    harness->web->deliverReply("warm", bigReply(1024));
    // Consumes the warm-up's benchGot, so the timed loop cannot take it for its own.
    harness->awaitBench();
    for (auto _ : state) {
        armCallback("big");
        // Drains pending main-loop work, including the callback's installation, so none of it
        // lands inside the timed delivery.
        harness->runUntil([] { return g_main_context_pending(nullptr) == FALSE; });
        auto t0 = Clock::now();
        harness->web->deliverReply("big", json);
        harness->awaitBench();
        const double d = std::chrono::duration<double>(Clock::now() - t0).count();

        armCallback("lit");
        auto t1 = Clock::now();
        // The same text spliced into a script as an object literal, which the page parses as code
        // rather than as JSON.
        harness->web->evaluate("window._orvCallbacks['lit'](" + json + ");");
        harness->awaitBench();
        literal += std::chrono::duration<double>(Clock::now() - t1).count();

        auto t2 = Clock::now();
        // The same JSON parsed in native code, with no page involved.
        auto v = orv::json::parse(json);
        benchmark::DoNotOptimize(v);
        parsed += std::chrono::duration<double>(Clock::now() - t2).count();

        delivered += d;
        ++runs;
        // The framework's time is the delivery alone; the literal and native timings appear only
        // as counters.
        state.SetIterationTime(d);
    }
    state.counters["delivery_ms"] = delivered / runs * 1e3;
    state.counters["literal_eval_ms"] = literal / runs * 1e3;
    state.counters["native_parse_ms"] = parsed / runs * 1e3;
    // Both ratios divide totals over the same runs, which equals the ratio of the means.
    state.counters["ratio_to_native_parse"] = delivered / parsed;
    state.counters["ratio_to_literal_eval"] = delivered / literal;
    state.counters["bytes"] = static_cast<double>(json.size());
}


// The develop view of the real page, driven by a module added after the
// page's own: it imports one large negative, opens it, then waits for
// benchSweep() / benchDirect() calls from the host and posts their figures.
constexpr const char* kSweepDriver = R"JS(
const page = window.orvPage;
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const post = (m) => window.webkit.messageHandlers.orv.postMessage(Object.assign({ callbackId: '-' }, m));
async function until(fn) { while (!fn()) await sleep(5); }
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
async function idle() {
  const img = $('devImg');
  await until(() => !page.develop.stats().busy && img.dataset.draft === '0' && img.complete && img.naturalWidth > 0);
  try { await img.decode(); } catch (e) {}
  await frame();
}
let value = 0;
// 60 values at 60 Hz through the slider's own input events, then the
// release; the clock runs from the last value to its full render on screen.
window.benchSweep = async function () {
  await idle();
  const slider = $('sl-exposure');
  const s0 = page.develop.stats();
  const start = performance.now();
  let last = 0;
  for (let i = 0; i < 60; i++) {
    value = value > 0 ? -1 + i / 30 : 1 - i / 30;
    slider.value = String(value.toFixed(2));
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    last = performance.now();
    if (i < 59) await sleep(1000 / 60);
  }
  slider.dispatchEvent(new Event('change', { bubbles: true }));
  await idle();
  const shown = performance.now();
  const s1 = page.develop.stats();
  post({ action: 'benchSweep', lastToScreenMs: shown - last, sweepMs: last - start,
         sent: s1.sent - s0.sent, shown: s1.renders - s0.renders });
};
// Single releases with no drag before them: the page's own full render of a
// new value, to screen, with nothing in flight.
window.benchRelease = async function (n) {
  const slider = $('sl-exposure');
  const times = [];
  for (let k = 0; k < n; k++) {
    await idle();
    slider.value = String((-0.9 + 1.8 * k / n).toFixed(2));
    const t = performance.now();
    slider.dispatchEvent(new Event('change', { bubbles: true }));
    await idle();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  post({ action: 'benchRelease', medianMs: times[Math.floor(n / 2)] });
};
// The same count of fastPreview calls made directly, one after another,
// each timed to its picture shown (decoded, in an element of the view's
// size, two frames later); full renders of the view's box, or with `full`
// the full-size faithful ones the zoomed view asks for.
window.benchDirect = async function (n, full = false) {
  const p = page.store.current();
  const box = $('devBox'), dpr = window.devicePixelRatio || 1;
  const w = Math.round(box.clientWidth * dpr), h = Math.round(box.clientHeight * dpr);
  const times = [], replies = [];
  const shown = document.createElement('img');
  shown.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 50';
  document.body.appendChild(shown);
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const r = await orvAction('fastPreview', { path: p.path, filmStock: p.filmStock || '', isNegative: p.isNegative === true,
      params: { exposure: -1 + 2 * i / n + Math.random() * 0.001 }, draft: false,
      ...(full ? { previewMaxDim: 0, fiel: 1, alta: false } : { maxW: w, maxH: h, previewMaxDim: Math.max(w, h), fiel: 0 }) });
    replies.push(performance.now() - t0);
    // Painted like the view's own picture: the same size, on screen.
    shown.style.width = r.w / dpr + 'px';
    shown.style.height = r.h / dpr + 'px';
    shown.src = r.preview;
    try { await shown.decode(); } catch (e) {}
    await frame();
    times.push(performance.now() - t0);
  }
  const sorted = times.slice().sort((a, b) => a - b);
  shown.remove();
  replies.sort((a, b) => a - b);
  post({ action: 'benchDirect', medianMs: sorted[Math.floor(n / 2)], replyMedianMs: replies[Math.floor(n / 2)],
         totalMs: times.reduce((a, b) => a + b, 0) });
};
// Draft requests as the curve drag sends them (the draft's size, its own
// flag), made directly one after another: `shown` false times only the
// answer (the host's share of a draft), true also its picture painted.
window.benchDrafts = async function (n, shown) {
  const p = page.store.current();
  const box = $('devBox'), dpr = window.devicePixelRatio || 1;
  const w = Math.round(box.clientWidth * dpr), h = Math.round(box.clientHeight * dpr);
  const k = Math.min(0.5, 640 / Math.max(w, h));
  const img = document.createElement('img');
  img.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 50';
  document.body.appendChild(img);
  const times = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const r = await orvAction('fastPreview', { path: p.path, filmStock: p.filmStock || '', isNegative: p.isNegative === true,
      params: { exposure: -1 + 2 * i / n + Math.random() * 0.001 }, draft: true, fiel: 0,
      maxW: Math.round(w * k), maxH: Math.round(h * k), previewMaxDim: Math.round(Math.max(w, h) * k) });
    if (shown) {
      img.style.width = w / dpr + 'px';
      img.style.height = h / dpr + 'px';
      img.src = r.preview;
      try { await img.decode(); } catch (e) {}
      await frame();
    }
    times.push(performance.now() - t0);
  }
  img.remove();
  times.sort((a, b) => a - b);
  post({ action: 'benchDrafts', medianMs: times[Math.floor(n / 2)] });
};
// The web view's own ceiling for drafts: draft-sized pictures made
// beforehand, each new to the view, shown one after another over the
// develop box (or, `part` < 1, over that part of its sides) as fast as it
// paints them (decoded, then its frame).
window.benchSwaps = async function (n, part = 1) {
  const p = page.store.current();
  const box = $('devBox'), dpr = window.devicePixelRatio || 1;
  const w = Math.round(box.clientWidth * dpr), h = Math.round(box.clientHeight * dpr);
  const k = Math.min(0.5, 640 / Math.max(w, h));
  const urls = [];
  for (let i = 0; i < n; i++) {
    const r = await orvAction('fastPreview', { path: p.path, filmStock: p.filmStock || '', isNegative: p.isNegative === true,
      params: { exposure: -1 + 2 * i / n + Math.random() * 0.001 }, draft: true, fiel: 0,
      maxW: Math.round(w * k), maxH: Math.round(h * k), previewMaxDim: Math.round(Math.max(w, h) * k) });
    urls.push(r.preview);
  }
  const img = document.createElement('img');
  img.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 50; width: ' + part * w / dpr + 'px; height: ' +
    part * h / dpr + 'px';
  document.body.appendChild(img);
  await new Promise((r) => requestAnimationFrame(r));
  const t0 = performance.now();
  for (const url of urls) {
    img.src = url;
    try { await img.decode(); } catch (e) {}
    await new Promise((r) => requestAnimationFrame(r));
  }
  const ms = performance.now() - t0;
  img.remove();
  post({ action: 'benchSwaps', perSecond: n / (ms / 1e3) });
};
// A curve point dragged through 60 positions at 60 Hz, then let go; the
// clock runs from the last position to its full render on screen. The
// drafts shown while the point is held are counted against the time held.
window.benchCurve = async function () {
  await idle();
  const img = $('devImg');
  const canvas = document.querySelector('details[data-panel="curves"] canvas.curve-canvas');
  const at = (type, fx, fy, extra = {}) => {
    const r = canvas.getBoundingClientRect();
    canvas.dispatchEvent(new PointerEvent(type, Object.assign({ bubbles: true, pointerId: 9, button: 0, isPrimary: true,
      clientX: r.left + fx * r.width, clientY: r.top + fy * r.height }, extra)));
  };
  const s0 = page.develop.stats();
  at('pointerdown', 0.5, 0.5);
  const start = performance.now();
  let last = 0, y = 0.5;
  for (let i = 0; i < 60; i++) {
    y = 0.5 + 0.25 * Math.sin((i + 1) / 60 * 2 * Math.PI);
    at('pointermove', 0.5, y);
    last = performance.now();
    if (i < 59) await sleep(1000 / 60);
  }
  const s1 = page.develop.stats();
  at('pointerup', 0.5, y);
  await idle();
  const shown = performance.now();
  const longSide = Math.max(img.naturalWidth, img.naturalHeight);
  // Straight again for the next run: a double-click on the graph's ground.
  const r = canvas.getBoundingClientRect();
  canvas.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: r.left + 0.1 * r.width, clientY: r.top + 0.1 * r.height }));
  await idle();
  post({ action: 'benchCurve', lastToScreenMs: shown - last, heldMs: last - start, draftsShown: s1.renders - s0.renders,
         sent: s1.sent - s0.sent, longSide });
};
// The view zoomed to 1:1 (or back to fit), once its full-size render shows.
window.benchZoom = async function (on) {
  const img = $('devImg');
  document.dispatchEvent(new KeyboardEvent('keydown', { key: on ? '1' : '0' }));
  await until(() => img.dataset.quality === (on ? 'fiel' : 'preview') || (on && img.dataset.quality === 'rapida'));
  await idle();
  post({ action: 'benchZoom', longSide: Math.max(img.naturalWidth, img.naturalHeight) });
};
// Waits for the full render the view makes for its box's new size.
window.benchBox = async function () {
  const img = $('devImg'), n0 = page.develop.stats().renders, t0 = performance.now();
  await until(() => page.develop.stats().renders > n0 || performance.now() - t0 > 5000);
  await idle();
  post({ action: 'benchBox', longSide: Math.max(img.naturalWidth, img.naturalHeight) });
};
(async () => {
  // What the application's host does once its main window shows.
  document.documentElement.classList.remove('boot');
  await until(() => page.store.get().loaded);
  window._orvHandleDrop([@ROLL@]);
  await until(() => page.store.get().photos.length === 1);
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home' }));
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'd' }));
  await until(() => page.develop.stats().renders > 0);
  await idle();
  post({ action: 'benchReady' });
})();
)JS";

// A copy of the real page in the harness's home with `driver` (its @ROLL@
// standing for `roll`) run after the page's own modules; answers its path.
std::string pageWithDriver(orv::test::TempHome& home, const std::filesystem::path& roll, std::string driver) {
    namespace fs = std::filesystem;
    // Starts from a fresh copy of the build tree's web folder each time, so a driver written by an
    // earlier call never lingers.
    const fs::path web = home.dir("bench") / "web";
    fs::remove_all(web);
    fs::copy(orv::test::buildTree() / "web", web, fs::copy_options::recursive);
    // Replaces only the first @ROLL@, with the path in single quotes as a script string. The
    // driver must contain the marker, and the path must contain no single quote.
    driver.replace(driver.find("@ROLL@"), 6, "'" + roll.string() + "'");
    std::ofstream(web / "js" / "bench-driver.js") << driver;
    std::ifstream in(web / "app.html");
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The driver's tag goes right after main.js. Module scripts run in document order, so the
    // driver runs after the page's own modules. app.html must contain this exact tag.
    const std::string tag = "<script type=\"module\" src=\"js/main.js\"></script>";
    html.insert(html.find(tag) + tag.size(), "<script type=\"module\" src=\"js/bench-driver.js\"></script>");
    std::ofstream(web / "app.html") << html;
    return (web / "app.html").string();
}

std::string developPage(orv::test::TempHome& home) {
    const std::filesystem::path roll = home.dir("bench/roll");
    // One 3000 × 2000 negative in its own folder; the driver drops the folder and opens its only
    // photo.
    orv::test::writeTiff(roll / "neg.tif", orv::test::syntheticNegative(3000, 2000));
    return pageWithDriver(home, roll, kSweepDriver);
}

// Made on first use, after the other benchmarks: its home replaces theirs.
Harness* developHarness() {
    // Built on first call and never rebuilt, so the slider and both curve benchmarks share one
    // page and its state. The window resized in BM_CurveDrag stays that size for the zoomed run.
    static Harness* h = [] {
        auto* made = new Harness(developPage, 1400, 900);
        // Waits until the driver has imported, opened and rendered the negative.
        made->awaitBench();  // benchReady
        return made;
    }();
    return h;
}

// Each iteration runs the sweep, nine lone releases and 60 direct renders one after another. Each
// result is awaited before the next call, so their work never overlaps.
void BM_SliderSweep(benchmark::State& state) {
    Harness* h = developHarness();
    double last = 0, sweep = 0, sent = 0, shown = 0, direct = 0, reply = 0, directTotal = 0, release = 0;
    int runs = 0;
    for (auto _ : state) {
        h->web->evaluate("benchSweep()");
        auto r = h->awaitBench().as_object();
        h->web->evaluate("benchRelease(9)");
        release += h->awaitBench().as_object().at("medianMs").to_number<double>();
        h->web->evaluate("benchDirect(60)");
        auto d = h->awaitBench().as_object();
        last += r.at("lastToScreenMs").to_number<double>();
        sweep += r.at("sweepMs").to_number<double>();
        sent += r.at("sent").to_number<double>();
        shown += r.at("shown").to_number<double>();
        direct += d.at("medianMs").to_number<double>();
        reply += d.at("replyMedianMs").to_number<double>();
        directTotal += d.at("totalMs").to_number<double>();
        ++runs;
        // The page reports milliseconds; the framework takes seconds.
        state.SetIterationTime(r.at("lastToScreenMs").to_number<double>() / 1e3);
    }
    state.counters["last_to_screen_ms"] = last / runs;
    state.counters["one_render_ms"] = direct / runs;
    state.counters["one_render_reply_ms"] = reply / runs;  // the same, until the answer, before decoding
    // The sums over the same runs divide to the ratio of the means.
    state.counters["ratio_to_one_render"] = last / direct;  // goal: at most 1.5
    state.counters["page_release_alone_ms"] = release / runs;  // the page's own full render, nothing in flight
    state.counters["values"] = 60;
    state.counters["renders_sent"] = sent / runs;
    state.counters["renders_shown"] = shown / runs;
    // Sweep time over the 16.67 ms of a 60 Hz frame: 59 waits of about 16.67 ms make roughly 983
    // ms, which is about 59 frames.
    state.counters["frames_in_sweep"] = sweep / runs / (1000.0 / 60);  // what the view could show
    state.counters["sweep_ms"] = sweep / runs;
    state.counters["direct_60_total_ms"] = directTotal / runs;
}

// The curve-drag sweep, against the median of the direct renders `baseline`
// asks for; `one` names them in the counters.
void curveSweep(benchmark::State& state, Harness* h, const char* baseline, const std::string& one) {
    // Each iteration runs the drag, then the baseline renders. The draft, swap and view-rate
    // measurements after the loop run once per benchmark, not per iteration.
    double last = 0, held = 0, drafts = 0, sent = 0, direct = 0;
    int runs = 0;
    for (auto _ : state) {
        h->web->evaluate("benchCurve()");
        auto r = h->awaitBench().as_object();
        h->web->evaluate(baseline);
        auto d = h->awaitBench().as_object();
        last += r.at("lastToScreenMs").to_number<double>();
        held += r.at("heldMs").to_number<double>();
        drafts += r.at("draftsShown").to_number<double>();
        sent += r.at("sent").to_number<double>();
        direct += d.at("medianMs").to_number<double>();
        ++runs;
        state.SetIterationTime(r.at("lastToScreenMs").to_number<double>() / 1e3);
    }
    // Where a draft's time goes: its answer alone, and its answer painted.
    h->web->evaluate("benchDrafts(20, false)");
    const double draftReply = h->awaitBench().as_object().at("medianMs").to_number<double>();
    h->web->evaluate("benchDrafts(20, true)");
    const double draftShown = h->awaitBench().as_object().at("medianMs").to_number<double>();
    h->web->evaluate("benchSwaps(30)");
    const double viewRate = h->awaitBench().as_object().at("perSecond").to_number<double>();
    h->web->evaluate("benchSwaps(30, 0.15)");
    const double smallViewRate = h->awaitBench().as_object().at("perSecond").to_number<double>();
    state.counters["one_draft_reply_ms"] = draftReply;
    state.counters["one_draft_shown_ms"] = draftShown;
    // Drafts shown per second of holding, from totals over all runs: 30 drafts over 1,000 ms held
    // gives 30 per second, which is 0.5 of the display's rate.
    const double draftsPerSecond = drafts / (held / 1e3);
    // max(drafts, 1) keeps a drag that showed no drafts from dividing by zero.
    state.counters["ms_per_draft_in_drag"] = held / std::max(drafts, 1.0);
    state.counters["last_to_screen_ms"] = last / runs;
    // `one` names the baseline: "render" yields one_render_ms and ratio_to_one_render.
    state.counters["one_" + one + "_ms"] = direct / runs;
    state.counters["ratio_to_one_" + one] = last / direct;               // goal: at most 1.5
    state.counters["drafts_shown_per_s"] = draftsPerSecond;
    state.counters["ratio_drafts_to_display_rate"] = draftsPerSecond / 60;  // goal: at least 0.5
    // What the web view itself can show, with no render or page work between.
    state.counters["web_view_pictures_per_s"] = viewRate;
    // Compares the drag's drafts with what benchSwaps showed the web view can paint with nothing
    // else to do.
    state.counters["ratio_drafts_to_web_view_rate"] = draftsPerSecond / viewRate;
    // The same pictures over 15 % of the box's sides: what the painted area costs.
    state.counters["web_view_small_pictures_per_s"] = smallViewRate;
    state.counters["renders_sent"] = sent / runs;
}

// The curve-drag sweep on a preview about 1600 pixels long: the window is
// made large enough that the develop box holds one.
void BM_CurveDrag(benchmark::State& state) {
    Harness* h = developHarness();
    // benchBox waits for the render of the larger box, or gives up after 5 s, and reports the
    // preview's long side. The window stays this size afterwards.
    gtk_window_resize(GTK_WINDOW(h->window), 2000, 1150);
    h->web->evaluate("benchBox()");
    const double longSide = h->awaitBench().as_object().at("longSide").to_number<double>();
    curveSweep(state, h, "benchDirect(30)", "render");
    state.counters["preview_long_side_px"] = longSide;
}

// The same with the view zoomed to 1:1: drafts keep the box's size, and the
// release brings the full-size render.
void BM_CurveDragZoomed(benchmark::State& state) {
    Harness* h = developHarness();
    // benchZoom(true) returns once the zoomed view shows its fiel or rapida render, reporting its
    // long side.
    h->web->evaluate("benchZoom(true)");
    const double longSide = h->awaitBench().as_object().at("longSide").to_number<double>();
    curveSweep(state, h, "benchDirect(9, true)", "full_render");
    // Zooms back to fit and waits for it, so the view is left unzoomed.
    h->web->evaluate("benchZoom(false)");
    h->awaitBench();
    state.counters["full_size_long_side_px"] = longSide;
}

// The whole page in another language: a catalog of 1,000 photos imported
// through the page, then the language switched back and forth; each switch
// is timed from the call to the next painted frame, against one plain
// rebuild of the same grid (a new filter) as the steady baseline.
constexpr const char* kLanguageDriver = R"JS(
import { setLang, lang } from './i18n.js';
const page = window.orvPage;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const post = (m) => window.webkit.messageHandlers.orv.postMessage(Object.assign({ callbackId: '-' }, m));
async function until(fn) { while (!fn()) await sleep(20); }
// The next paint: a task queued from the frame callback runs once it is painted.
const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
window.benchLanguage = async function (n) {
  const switches = [], rebuilds = [];
  for (let i = 0; i < n; i++) {
    await painted();
    let t = performance.now();
    setLang(lang() === 'en' ? 'es' : 'en', { tellHost: false });
    await painted();
    switches.push(performance.now() - t);
    await sleep(100);  // the panels out of sight are built after the paint
    await painted();
    t = performance.now();
    page.store.setFolderFilter('');
    await painted();
    rebuilds.push(performance.now() - t);
  }
  post({ action: 'benchLanguage', switchMs: median(switches), rebuildMs: median(rebuilds),
         cells: document.querySelectorAll('.thumb').length });
};
(async () => {
  document.documentElement.classList.remove('boot');
  await page.panelsReady;
  await until(() => page.store.get().loaded);
  window._orvHandleDrop([@ROLL@]);
  await until(() => page.store.get().photos.length >= 1000 && document.getElementById('progress').hidden);
  await sleep(3000);
  post({ action: 'benchReady' });
})();
)JS";

std::string languagePage(orv::test::TempHome& home) {
    const std::filesystem::path roll = home.dir("bench/roll1000");
    const auto tiny = orv::test::syntheticNegative(48, 32);
    // 1,000 tiny 48 × 32 files named f0 to f999, so the import and grid cost comes from the count,
    // not the pixels.
    for (int i = 0; i < 1000; ++i) orv::test::writeTiff(roll / ("f" + std::to_string(i) + ".tif"), tiny);
    return pageWithDriver(home, roll, kLanguageDriver);
}

void BM_LanguageSwitch(benchmark::State& state) {
    // A harness of its own with its own page and catalog, built on this benchmark's first run.
    static Harness* h = [] {
        auto* made = new Harness(languagePage, 1680, 1050);
        made->awaitBench();  // benchReady
        return made;
    }();
    double sw = 0, rebuild = 0, cells = 0;
    int runs = 0;
    for (auto _ : state) {
        h->web->evaluate("benchLanguage(10)");
        auto r = h->awaitBench().as_object();
        sw += r.at("switchMs").to_number<double>();
        rebuild += r.at("rebuildMs").to_number<double>();
        // Overwritten each run: the grid's cell count after the last run.
        cells = r.at("cells").to_number<double>();
        ++runs;
        // The median switch of this call's ten, in seconds.
        state.SetIterationTime(r.at("switchMs").to_number<double>() / 1e3);
    }
    state.counters["switch_ms"] = sw / runs;  // goal: under 100
    state.counters["grid_rebuild_ms"] = rebuild / runs;
    // A ratio of sums, equal to the ratio of the mean switch and mean rebuild.
    state.counters["ratio_to_grid_rebuild"] = sw / rebuild;
    state.counters["photos"] = cells;
}

}  // namespace

int main(int argc, char** argv) {
    // Re-runs the whole program under xvfb-run -a with the same arguments. The marker variable is
    // inherited by the child, so it never re-runs itself a second time.
    if (!std::getenv("DISPLAY") && !std::getenv("ORV_BENCH_UNDER_XVFB")) {
        ::setenv("ORV_BENCH_UNDER_XVFB", "1", 1);
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        // execvp returns only if xvfb-run could not be started.
        execvp("xvfb-run", args.data());
        return 1;
    }
    // Called before gtk_init.
    orv::app::choosePagePainting();  // the page painted as the application paints it
    gtk_init(&argc, &argv);
    // Only the bench-page harness is made here. The develop and language harnesses are made inside
    // their benchmarks when those first run.
    harness = new Harness();
    // Benchmarks run in the order registered, so the develop harness is made only after the
    // round-trip and large-reply benchmarks are done.
    benchmark::RegisterBenchmark("PageRoundTrip/1000_sequential", BM_PageRoundTrip)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LargeReply/MB", BM_LargeReply)
        ->Arg(1)->Arg(10)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SliderSweep/60_values_60Hz", BM_SliderSweep)
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CurveDrag/60_positions_60Hz", BM_CurveDrag)
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CurveDrag/zoomed_1to1", BM_CurveDragZoomed)
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LanguageSwitch/1000_photos", BM_LanguageSwitch)
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    // Called after registration, so command-line filters match the names registered above.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only the bench-page harness is deleted here; the two harnesses made inside benchmarks stay
    // alive until the program exits.
    delete harness;
    return 0;
}
