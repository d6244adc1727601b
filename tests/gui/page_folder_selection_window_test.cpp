// What an action acts on under a folder, in the real page: a selected photo
// that the folder shown does not hold leaves the selection (the count, the
// highlight, Duplicate and Delete never reach it), and photos go into a
// folder through their own control, from the grid the photographer sees.
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

// Four 64 × 48 photos, c1 to c4, with c2 and c3 in F-PLAYA and the rest in no folder; each note
// reads de <id>, so the side panel's notes tell which photo is current.
TEST_F(PageRun, AFolderThatHidesTheSelectedPhotoKeepsActionsOffIt) {
    const fs::path pics = work_ / "fotos";
    fs::create_directories(pics);
    bj::array photos;
    for (const char* name : {"c1", "c2", "c3", "c4"}) {
        const fs::path file = pics / (std::string(name) + ".png");
        orv::test::writePng(file, orv::test::syntheticNegative(64, 48));
        const std::string id = name;
        photos.push_back(bj::object{{"id", id}, {"path", file.string()}, {"filename", file.filename().string()},
                                    {"notes", "de " + id}, {"isNegative", false},
                                    {"folder", id == "c2" || id == "c3" ? "F-PLAYA" : ""}});
    }
    // Catalog and folders are written into the data directory before the page starts, so it loads
    // them as its own.
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(bj::object{{"photos", photos}}));
    const bj::array folders{bj::object{{"id", "F-PLAYA"}, {"name", "Playa"}, {"created", "2024-01-01T00:00:00Z"}},
                            bj::object{{"id", "F-MONTE"}, {"name", "Monte"}, {"created", "2024-01-02T00:00:00Z"}}};
    writeFile(orv::platform::dataDir() / "folders.json", *orv::json::write(folders));

    // seen() joins the count text, the number of highlighted cells, the side panel's notes and
    // whether the folder chooser is disabled, which the expectations below read field by field.
    // Waits that end in catch are let pass on timeout, so a miss shows up in the reported values
    // instead of stopping the script.
    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 4, 'the catalog');
  const q = (sel) => panelBody('photo').querySelector(sel);
  const cells = () => [...document.querySelectorAll('#grid .thumb')];
  const cell = (id) => cells().find((c) => c.dataset.id === id);
  const folder = (name) => [...document.querySelectorAll('#folderList li')].find((li) => li.firstChild.textContent === name);
  const ids = () => page.store.get().photos.map((p) => p.id).join(',');
  const inFolder = (f) => page.store.get().photos.filter((p) => p.folder === f).map((p) => p.id).join(',');
  const addTo = (name) => {
    const chooser = $('folderAddTo');
    chooser.value = [...chooser.options].find((o) => o.textContent === name).value;
    chooser.dispatchEvent(new Event('change', { bubbles: true }));
  };
  // What the photographer sees: the count, the highlighted cells, the side
  // panel's notes, the chooser's state.
  const seen = () => [$('count').textContent, cells().filter((c) => c.classList.contains('selected')).length,
                      q('.photo-notes').value, ($('folderAddTo') || {}).disabled].join('|');

  // c1 picked under every photo, then a folder that does not hold it shown.
  click(cell('c1'));
  await until(() => q('.photo-notes').value === 'de c1', 'the photo in the side panel');
  click(folder('Playa'));
  await until(() => cells().length === 2, 'the folder');
  await until(() => q('.photo-notes').value !== 'de c1', 'the side panel to follow', 10000).catch(() => {});
  await result('hidden=' + seen());
  click(q('.photo-duplicate'));
  await sleep(400);
  await page.store.refresh();
  await result('duplicate=' + page.store.get().photos.length + '|' + q('.photo-status').textContent);
  click(q('.photo-delete'));
  await sleep(200);
  await result('delete=' + q('.photo-confirm').hidden + '|' + q('.photo-status').textContent);

  // A photo the folder shows can be picked and acted on.
  click(cell('c3'));
  await until(() => q('.photo-notes').value === 'de c3', 'c3 in the side panel');
  await result('shown=' + seen());

  // Adding: under every photo, c1 and c4 picked and added to Playa; the grid
  // and its selection stay, and the words say what was done.
  click(folder('All photos'));
  await until(() => cells().length === 4, 'every photo');
  click(cell('c1'));
  click(cell('c4'), { ctrlKey: true });
  addTo('Playa');
  await until(() => inFolder('F-PLAYA') === 'c1,c2,c3,c4', 'the two photos added', 30000).catch(() => {});
  await until(() => $('folderStatus').textContent, 'the words', 10000).catch(() => {});
  await result('added=' + inFolder('F-PLAYA') + '|' + $('folderStatus').textContent + '|' + page.store.selection().join(','));

  // Under Playa, c4 moved on to Monte: it leaves what is shown, and the selection with it.
  click(folder('Playa'));
  await until(() => cells().length === 4, 'Playa with four photos');
  click(cell('c4'));
  addTo('Monte');
  await until(() => inFolder('F-MONTE') === 'c4' && cells().length === 3, 'c4 moved on', 30000).catch(() => {});
  await until(() => q('.photo-notes').value !== 'de c4', 'the side panel to follow', 10000).catch(() => {});
  await result('moved=' + inFolder('F-MONTE') + '|' + $('folderStatus').textContent + '|' + seen());
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  await result('spanish=' + $('folderStatus').textContent + '|' + $('folderAddTo').options[0].textContent);
  await setLang('en');
  click(cell('c1'));
  // Painted before the screenshot.
  await until(() => cell('c1').classList.contains('selected'), 'c1 picked');
  for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
  await sleep(300);
  await result('ready-for-folder-screenshot=1');
  await fileAppears(@GO@);
  await result('done=' + ids());
)JS";
    // The driver is copied because it is const and @GO@ must be replaced with the quoted handshake
    // path.
    std::string text = driver;
    const fs::path go = work_ / "go.png";
    replaceAll(text, "@GO@", "'" + go.string() + "'");
    const pid_t app = startPage(text);
    ASSERT_GT(app, 0);
    // The script stops at fileAppears(go.png) after the ready result, so the screenshot is taken
    // with c1 picked and painted; answer(go) then lets it report done.
    ASSERT_TRUE(waitForResult("ready-for-folder-screenshot", 240s)) << log();
    screenshot("folder-add-selection");
    answer(go);
    ASSERT_TRUE(waitForResult("done", 60s)) << log();
    EXPECT_EQ(finish(app), 0);

    // The hidden photo left the selection: nothing highlighted, the side
    // panel empty, and no action reached it.
    EXPECT_EQ(reported("hidden"), "2 photos|0||true");
    // Duplicate left the store at four photos and Delete never opened its confirmation, each
    // saying no photo is selected.
    EXPECT_EQ(reported("duplicate"), "4|No photo is selected.");
    EXPECT_EQ(reported("delete"), "true|No photo is selected.");
    // c3 shown and picked: the count adds 1 selected, one cell is highlighted, its notes fill the
    // panel and the chooser is enabled.
    EXPECT_EQ(reported("shown"), "2 photos · 1 selected|1|de c3|false");
    // F-PLAYA lists all four in store order, while the selection stays c1 and c4 after the add.
    EXPECT_EQ(reported("added"), "c1,c2,c3,c4|Added to “Playa”: 2 photo(s).|c1,c4");
    // c4 moved to Monte leaves Playa showing three photos with nothing selected, so the side panel
    // empties and the chooser is disabled again.
    EXPECT_EQ(reported("moved"), "c4|Added to “Monte”: 1 photo(s).|3 photos|0||true");
    // After setLang('es') the status already shown is rewritten in Spanish, as is the chooser's
    // first option.
    EXPECT_EQ(reported("spanish"), "Añadidas a «Monte»: 1 foto(s).|Añadir a carpeta…");
    // The four ids unchanged at the end show neither Duplicate nor Delete acted on the hidden c1.
    EXPECT_EQ(reported("done"), "c1,c2,c3,c4");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
