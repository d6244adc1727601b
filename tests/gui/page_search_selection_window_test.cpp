// What an action acts on under a search, in the real page: a selected photo
// that a search hides leaves the selection, so the count, the side panel,
// Duplicate, Delete and Delete with the originals to the trash never reach
// it; the deletion question names the photos it removes; saying that no
// photo is selected holds only until one is.
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

// Builds a six-photo catalog on disk, drives the real page with a script that selects, searches
// and tries the photo panel's actions, then checks what the script reported. Each `result` call in
// the script records a snapshot under a key such as "hidden" or "trash", and the expectations
// below read those snapshots by key. `drive` runs the script until it reports "left". The catalog
// must be written before `drive` starts, because the script first waits for the page to load all
// six photos.
TEST_F(PageRun, ASearchThatHidesTheSelectedPhotoKeepsActionsOffIt) {
    const fs::path pics = work_ / "fotos";
    fs::create_directories(pics);
    bj::array photos;
    // Five names start with "mar" and one does not, so a search for "mar" leaves five cells, which
    // the script waits for; "monte" is the photo that search hides.
    for (const char* name : {"mar1", "monte", "mar2", "mar3", "mar4", "mar5"}) {
        const fs::path file = pics / (std::string(name) + ".png");
        orv::test::writePng(file, orv::test::syntheticNegative(64, 48));
        const std::string id = name;
        // An `rfind` from position 0 can only match at the start, so this is a prefix test: "mar3"
        // gets the tag "mar" and "monte" gets "monte".
        bj::array tags{id.rfind("mar", 0) == 0 ? "mar" : "monte"};
        // Only mar1 carries "faro", so the later search for "faro" narrows the grid to one cell
        // and the selection to mar1 alone.
        if (id == "mar1") tags.push_back("faro");
        // The notes "de <id>" are what the script compares the side panel's notes field against to
        // tell which photo it shows.
        photos.push_back(bj::object{{"id", id}, {"path", file.string()}, {"filename", file.filename().string()},
                                    {"tags", tags}, {"notes", "de " + id}, {"isNegative", false}});
    }
    // The data directory may not exist yet in the test's home; `create_directories` leaves it as
    // it is if it does.
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(bj::object{{"photos", photos}}));

    // Waits ending in `.catch(() => {})` do not stop the script on timeout; the expectations after
    // the run decide instead.
    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 6, 'the catalog');
  const q = (sel) => panelBody('photo').querySelector(sel);
  const cells = () => [...document.querySelectorAll('#grid .thumb')];
  const cell = (id) => cells().find((c) => c.dataset.id === id);
  const ids = () => page.store.get().photos.map((p) => p.id).join(',');
  const search = (text) => {
    $('search').value = text;
    $('search').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  };
  // What the photographer sees: the count, the highlighted cells, the side
  // panel's notes and what the panel says.
  const seen = () => [$('count').textContent, cells().filter((c) => c.classList.contains('selected')).length,
                      q('.photo-notes').value, q('.photo-status').textContent].join('|');

  // Nothing picked yet: the panel says so, until a photo is picked.
  page.store.setSelection([], null);
  click(q('.photo-duplicate'));
  const none = q('.photo-status').textContent;
  click(cell('monte'));
  await until(() => q('.photo-notes').value === 'de monte', 'the photo in the side panel');
  await until(() => !q('.photo-status').textContent, 'the note to go', 10000).catch(() => {});
  await result('none=' + none + '|' + q('.photo-status').textContent);
  search('mar');
  await until(() => cells().length === 5, 'the hits');
  // The panels follow the store in the turn after it changed.
  await until(() => q('.photo-notes').value !== 'de monte', 'the side panel to follow', 10000).catch(() => {});
  await result('hidden=' + seen());

  click(q('.photo-duplicate'));
  await sleep(400);
  await page.store.refresh();
  await result('duplicate=' + page.store.get().photos.length + '|' + q('.photo-status').textContent);
  click(q('.photo-delete'));
  await sleep(200);
  await result('delete=' + q('.photo-confirm').hidden + '|' + q('.photo-status').textContent);
  const trash = q('.photo-trash-too');
  trash.checked = true;
  trash.dispatchEvent(new Event('change', { bubbles: true }));
  click(q('.photo-delete'));
  await sleep(200);
  if (!q('.photo-confirm').hidden) click(q('.photo-delete-yes'));
  await sleep(400);
  await page.store.refresh();
  await result('trash=' + ids() + '|' + q('.photo-status').textContent);

  // A photo picked: the note that none was goes.
  click(cell('mar1'));
  await until(() => q('.photo-notes').value === 'de mar1', 'the picked photo in the side panel');
  await result('picked=' + q('.photo-status').textContent.length);

  // The question names what it removes: the count and the first names.
  for (const id of ['mar2', 'mar3', 'mar4']) click(cell(id), { ctrlKey: true });
  click(q('.photo-delete'));
  await result('asked=' + q('.photo-confirm-text').textContent);
  // Another search while it is asked: the question about photos no longer
  // selected goes, and its Delete with it.
  search('faro');
  await until(() => cells().length === 1, 'the narrower search');
  await until(() => q('.photo-confirm').hidden, 'the question to go', 10000).catch(() => {});
  await result('narrowed=' + q('.photo-confirm').hidden + '|' + page.store.selection().join(','));
  trash.checked = true;
  trash.dispatchEvent(new Event('change', { bubbles: true }));
  click(q('.photo-delete'));
  await result('askedTrash=' + q('.photo-confirm-text').textContent);
  click(q('.photo-delete-yes'));
  await until(() => !page.store.photo('mar1'), 'the deletion');
  search('');
  await until(() => cells().length === 5, 'every photo again');
  await result('left=' + ids());
)JS";
    // Fails if "left" was never reported, and prints the page's log to show where the script
    // stopped.
    ASSERT_TRUE(drive(driver, work_, "left")) << log();

    // The hidden photo left the selection: nothing highlighted, the side
    // panel empty, and no action reached it.
    EXPECT_EQ(reported("none"), "No photo is selected.|");
    // The five hits are counted, but no cell is highlighted and the panel shows neither notes nor
    // a status, because monte left the selection.
    EXPECT_EQ(reported("hidden"), "5 photos|0||");
    // Duplicate with nothing selected leaves the catalog at six photos.
    EXPECT_EQ(reported("duplicate"), "6|No photo is selected.");
    EXPECT_EQ(reported("delete"), "true|No photo is selected.");
    // All six ids remain, so the delete with originals to the trash removed nothing.
    EXPECT_EQ(reported("trash"), "mar1,monte,mar2,mar3,mar4,mar5|No photo is selected.");
    EXPECT_TRUE(fs::exists(pics / "monte.png"));
    // A status text of length 0 means the "no photo is selected" note went once mar1 was picked.
    EXPECT_EQ(reported("picked"), "0");
    // The selection is mar1 plus the ctrl-clicked mar2, mar3 and mar4, four in all; the question
    // names the first three files and counts the fourth as "1 more".
    EXPECT_EQ(reported("asked"), "Remove 4 photos from the catalog: mar1.png, mar2.png, mar3.png and 1 more? ");
    // The narrower "faro" search hid the question and left only mar1 selected.
    EXPECT_EQ(reported("narrowed"), "true|mar1");
    // With one photo the question uses the singular "photo" and "its original".
    EXPECT_EQ(reported("askedTrash"),
              "Remove 1 photo from the catalog and move its original to the trash: mar1.png? ");
    EXPECT_EQ(reported("left"), "monte,mar2,mar3,mar4,mar5");
    // The trash option took mar1's file out of the folder, while mar2's file stayed, so only the
    // selected photo's original went.
    EXPECT_FALSE(fs::exists(pics / "mar1.png"));
    EXPECT_TRUE(fs::exists(pics / "mar2.png"));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
