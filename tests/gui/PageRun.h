#pragma once
// The window tests of the real page: the application's own web folder is
// copied into the test's home and a driver module is added after the page's
// scripts. The driver works the page as a photographer would (key presses,
// clicks, slider input events) and reports through the diagnostic log.
#include <functional>
#include <optional>

#include "tests/gui/AppRun.h"
#include "tests/support/fixtures.h"
#include "tests/support/TreePaths.h"

namespace orv::test::gui {

// Helpers every driver starts with.
inline constexpr const char* kDriverPrelude = R"JS(
import { on } from './bridge.js';
const page = window.orvPage;
const $ = (id) => document.getElementById(id);
const result = (t) => orvAction('diag', { msg: 'RESULT ' + t });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Polls until fn() is truthy; bounded only so a broken page fails instead of hanging.
async function until(fn, what, ms = 90000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try { const v = fn(); if (v) return v; } catch (e) {}
    await sleep(40);
  }
  throw new Error('timed out waiting for ' + what);
}
function key(k, mods = {}) {
  document.activeElement && document.activeElement.blur && document.activeElement.blur();
  document.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ key: k, bubbles: true, cancelable: true }, mods)));
}
function click(el, mods = {}) {
  el.dispatchEvent(new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true }, mods)));
}
// Waits for the develop view to show a full (not draft) render made after `after` renders.
async function settled(after) {
  const img = $('devImg');
  const idle = () => { const s = page.develop.stats();
                       return !s.busy && img.dataset.draft === '0' && img.complete && img.naturalWidth > 0; };
  await until(() => page.develop.stats().renders > after && idle(), 'a full render');
  // A render the view starts by itself (its box settling after a layout
  // change) comes within the resize delay; wait that out too.
  await sleep(250);
  await until(idle, 'the view to be idle');
  return page.develop.stats().renders;
}
// The shown picture drawn on a canvas, once one source was read whole: a
// render that lands while it is read leaves the new source still loading
// (no size yet) or draws the old one, so it is read again. Answers the 2D
// context and the size.
async function drawn(img) {
  for (let tries = 0; ; tries++) {
    const src = img.src;
    try { await img.decode(); } catch (e) {}
    const ready = img.src === src && img.complete && img.naturalWidth > 0;
    if (!ready && tries < 40) { await sleep(100); continue; }
    const c = document.createElement('canvas');
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const alpha = c.width ? g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data[3] : 0;
    if ((alpha > 0 && img.src === src) || tries >= 40) return { g, w: c.width, h: c.height };
    await sleep(100);
  }
}
// Mean of the three channels over the shown preview, 0…255.
async function mean(img) {
  const { g, w, h } = await drawn(img);
  const d = g.getImageData(0, 0, w, h).data;
  let s = 0;
  for (let i = 0; i < d.length; i += 4) s += d[i] + d[i + 1] + d[i + 2];
  return s / (3 * d.length / 4);
}
// Waits until the test has created the file `path` (a PNG), its answer to a
// report the driver made.
async function fileAppears(path) {
  for (let n = 0; ; n++) {
    const ok = await new Promise((r) => { const i = new Image(); i.onload = () => r(true); i.onerror = () => r(false);
                                           i.src = 'file://' + path + '?n=' + n; });
    if (ok) return;
    await sleep(150);
  }
}
// The words at the top of the window while a quit waits, once shown, and
// whether they are seen whole: "words|true".
async function quitWaitShown() {
  const bar = $('quitBar');
  await until(() => bar && !bar.hidden && bar.textContent, 'the wait at the top', 30000);
  const r = bar.getBoundingClientRect();
  return bar.textContent + '|' + (r.top >= 0 && r.bottom <= innerHeight && r.height > 0);
}
// Imports the roll, develops its first photo and waits for its first full
// render; answers the render count.
async function developFirst(roll, count = 1) {
  await page.panelsReady;
  await importRoll(roll, count);
  key('Home');
  key('d');
  return settled(0);
}
// The body of the panel `id` in its view's section.
function panelBody(id) {
  return document.querySelector('details[data-panel="' + id + '"] .panel-body');
}
async function catalogHas(n) {
  await until(() => page.store.get().photos.length >= n, n + ' photos in the catalog');
}
// Drops the folder `path` on the page; returns once its `n` photos are listed
// and the import has ended.
async function importRoll(path, n) {
  await until(() => page.store.get().loaded, 'the first listing');
  window._orvHandleDrop([path]);
  await catalogHas(n);
  await until(() => $('progress').hidden, 'the import to end');
}
)JS";

// A number a driver reported; -1 for none.
inline double number(const std::string& s) { return s.empty() ? -1 : std::stod(s); }

// Whether `pid` ends its run within `limit`: its main thread has exited
// (threads of it inside a request a stopped share already took keep the
// process itself until the share answers).
inline bool runEnds(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
    for (;;) {
        const std::string line = readFile(stat);
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Whether the X server still has the application's main window, shown or
// not: a window of a process that lingers stays until its connection is
// closed.
inline bool windowExists() {
    FILE* p = ::popen("xwininfo -name Orvane 2>&1", "r");
    if (!p) return true;
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out.find("Window id:") != std::string::npos;
}

// Puts `value` wherever `key` stands in a driver's text.
inline void replaceAll(std::string& s, const std::string& key, const std::string& value) {
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
        s.replace(at, key.size(), value);
}

class PageRun : public AppRun {
protected:
    // A folder of the test's work folder holding `count` generated negatives
    // neg<first>.tif, neg<first + 1>.tif …
    fs::path negativeRoll(const std::string& name, int count, int width, int height, int first = 1) {
        const fs::path roll = work_ / name;
        fs::create_directories(roll);
        for (int i = first; i < first + count; ++i)
            orv::test::writeTiff(roll / ("neg" + std::to_string(i) + ".tif"), orv::test::syntheticNegative(width, height));
        return roll;
    }

    // Starts the application on a copy of the real page with `driver` (run
    // after the page's own modules, with the prelude above) added.
    pid_t startPage(const std::string& driver, const std::vector<std::pair<std::string, std::string>>& files = {}) {
        const fs::path web = work_ / "web";
        fs::remove_all(web);
        fs::copy(orv::test::buildTree() / "web", web, fs::copy_options::recursive);
        for (const auto& [name, text] : files) writeFile(web / name, text);
        writeFile(web / "js" / "test-driver.js",
                  std::string(kDriverPrelude) + "\n(async function () {\n  try {\n" + driver +
                      "\n  } catch (e) { await result('failed ' + (e && e.message)); }\n"
                      "  await orvAction('quitApp');\n})();\n");
        std::string html = readFile(web / "app.html");
        const std::string tag = "<script type=\"module\" src=\"js/main.js\"></script>";
        const auto at = html.find(tag);
        if (at == std::string::npos) return -1;
        html.insert(at + tag.size(), "\n<script type=\"module\" src=\"js/test-driver.js\"></script>");
        writeFile(web / "app.html", html);
        page_ = web / "app.html";
        ::setenv("ORV_APP_PAGE", page_.c_str(), 1);
        pid_t pid = spawn({orv::test::inBuildTree(ORV_APP_BINARY)});
        if (pid > 0) running_.push_back(pid);
        return pid;
    }

    // Runs `driver` (with @ROLL@ standing for `roll`) until it reports `last`;
    // true when it did and the application then quit cleanly.
    bool drive(std::string driver, const fs::path& roll, const std::string& last, std::chrono::seconds limit = 180s) {
        replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
        const pid_t app = startPage(driver);
        if (app <= 0 || !waitForResult(last, limit)) return false;
        return finish(app) == 0;
    }

    // A moment of a driver's run to look at: once the driver reports
    // `report`, the window is photographed as `shot` (unless empty), `then`
    // is done (a share stopped or let go, as the test's own moment), and the
    // driver, waiting meanwhile for the file that its @GO1@ (@GO2@ for the
    // second look …) stands for, goes on.
    struct Look {
        std::string report;
        std::string shot;
        std::chrono::seconds limit = 120s;
        std::function<void()> then;
    };

    // Runs `driver` through `looks` in turn until it reports `last`; answers
    // the application's exit status, or nothing when a report never came.
    std::optional<int> runLooking(std::string driver, const std::vector<Look>& looks, const std::string& last) {
        std::vector<fs::path> gos;
        for (std::size_t i = 1; i <= looks.size(); ++i) {
            gos.push_back(work_ / ("go" + std::to_string(i) + ".png"));
            replaceAll(driver, "@GO" + std::to_string(i) + "@", "'" + gos.back().string() + "'");
        }
        const pid_t app = startPage(driver);
        if (app <= 0) {
            ADD_FAILURE() << "the application did not start";
            return std::nullopt;
        }
        for (std::size_t i = 0; i < looks.size(); ++i) {
            if (!waitForResult(looks[i].report, looks[i].limit)) {
                ADD_FAILURE() << "no report " << looks[i].report;
                return std::nullopt;
            }
            if (!looks[i].shot.empty()) {
                std::this_thread::sleep_for(1500ms);  // the window shows the last change a moment later
                screenshot(looks[i].shot);
            }
            if (looks[i].then) looks[i].then();
            answer(gos[i]);
        }
        if (!waitForResult(last, 120s)) {
            ADD_FAILURE() << "no report " << last;
            return std::nullopt;
        }
        return finish(app);
    }

    // Script errors, failed promises and console errors reach the log through
    // the injected forwarding script.
    void answer(const fs::path& go) {
        writeFile(go, std::string(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng));
    }

    std::string pageErrors() const {
        std::string found;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find("JS: error:") != std::string::npos || line.find("JS: promesa:") != std::string::npos ||
                line.find("JS: console.error:") != std::string::npos)
                found += line + "\n";
        return found;
    }

    // Waits for the driver's report `name`, or for its report of a failure.
    bool waitForResult(const std::string& name, std::chrono::seconds limit = 120s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string text = log();
            if (text.find("RESULT " + name + "=") != std::string::npos) return true;
            if (text.find("RESULT failed ") != std::string::npos) return false;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The value a driver reported as "RESULT name=value".
    std::string reported(const std::string& name) const {
        const std::string text = log(), key = "RESULT " + name + "=";
        const auto at = text.rfind(key);
        if (at == std::string::npos) return {};
        const auto end = text.find('\n', at);
        return text.substr(at + key.size(), end - at - key.size());
    }
};

}  // namespace orv::test::gui
