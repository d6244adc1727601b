// Shots then a quit, in the real application: three shots the simulated
// Sony body took (each answered as taken, each download slow, as over a
// slow cable), then the page asks to quit at once. The window stays while
// the pictures come, the tether status line says what the quit waits for
// and for how long at most, and the catalog written at the end holds every
// shot as one photo.
#include <fstream>
#include <set>

#include <boost/json.hpp>

#include "platform/json.h"
#include "platform/paths.h"
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

TEST_F(PageRun, ShotsThenQuitWaitsShowingItAndEveryShotIsAPhoto) {
    const fs::path sim = work_ / "sim";
    fs::create_directories(sim);
    orv::test::writeJpeg(sim / "neg.jpg", orv::test::syntheticNegative(300, 200));
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"downloadSeconds":2,
      "shots":[{"name":"DSC00001.JPG","file":"neg.jpg"},{"name":"DSC00002.JPG","file":"neg.jpg"},
               {"name":"DSC00003.JPG","file":"neg.jpg"}]}]})";
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);

    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const panel = panelBody('tether');
  const q = (sel) => panel.querySelector(sel);
  click(q('.orv-sony-connect'));
  await until(() => q('.orv-sony-state').textContent.includes('ILCE-7M3'), 'the connection', 60000);
  const answers = [];
  for (let i = 0; i < 3; i++) answers.push(JSON.stringify(await orvAction('tetherSonyShoot', {})));
  await result('shots=' + answers.join(','));
  // Every text the status line shows from now on.
  const seen = [];
  const watch = () => { const t = q('.orv-tether-status'); if (t && !seen.includes(t.textContent)) seen.push(t.textContent); };
  new MutationObserver(watch).observe(panel, { subtree: true, childList: true, characterData: true });
  orvAction('quitApp');  // never answers: the program ends
  await result('asked=quit');
  const shown = await until(() => { watch(); return seen.find((s) => s.includes('10 s')); }, 'the wait shown', 30000);
  await result('waiting=' + shown);
  // Also at the top of the window, whatever view or panel is open.
  const bar = $('quitBar');
  await until(() => bar && !bar.hidden && bar.textContent, 'the wait at the top', 30000);
  const r = bar.getBoundingClientRect();
  await result('bar=' + (bar.textContent === shown) + ' inView=' + (r.top >= 0 && r.bottom <= innerHeight && r.height > 0));
)JS";
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    const bool waited = waitForResult("waiting", 180s);
    const bool barred = waitForResult("bar", 60s);
    if (barred) screenshot("QuitWaitAtTheTop");
    const int exit = finish(app);
    ::unsetenv("ORV_CAMERA_SIM");
    ASSERT_TRUE(waited) << log();
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(reported("shots"), R"({"ok":true,"rc":0},{"ok":true,"rc":0},{"ok":true,"rc":0})");
    const std::string waiting = reported("waiting");
    // In the interface's language.
    const bool english =
        waiting.starts_with("Saving ") && waiting.ends_with(" from the camera before quitting (up to 10 s)…");
    const bool spanish =
        waiting.starts_with("Guardando ") && waiting.ends_with(" de la cámara antes de salir (hasta 10 s)…");
    EXPECT_TRUE(english || spanish) << waiting;
    EXPECT_TRUE(barred) << log();
    EXPECT_EQ(reported("bar"), "true inView=true");

    // Every shot is one photo of the catalog on disk, its file in the save folder.
    auto doc = orv::json::parse(readFile(orv::platform::dataDir() / "catalog.json"));
    ASSERT_TRUE(doc && doc->is_object()) << log();
    std::multiset<std::string> names;
    for (const auto& r : doc->as_object().at("photos").as_array()) {
        const std::string path(r.at("path").as_string());
        EXPECT_TRUE(fs::exists(path)) << path;
        names.insert(fs::path(path).filename().string());
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG"}));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
