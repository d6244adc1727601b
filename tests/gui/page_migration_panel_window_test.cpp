// The migration panel in the library view of the real page: the catalog
// chosen (the panel answered with one built here) gives its summary, and
// "Import" brings the new photos in with their stars and keywords, shows
// them in the grid and the collection as a folder.
#include "tests/gui/PageRun.h"

#include "tests/support/LrcatFixture.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The catalog is built here with three photos, one keyword and one collection, and the panel's
// file choice is answered with it through the environment variable.
TEST_F(PageRun, MigrationPanelSummarisesThenImportsWithTheKeys) {
    // The expected summary counts one of the three catalog photos as missing, and the import
    // brings in two, neg1.tif and neg2.tif.
    const fs::path roll = negativeRoll("Carrete LR", 2, 240, 160);
    const fs::path catalog = work_ / "Catálogos" / "Archivo.lrcat";
    fs::create_directories(catalog.parent_path());
    {
        // The builder lives in its own block, so it is gone before the page opens the catalog.
        orv::test::LrcatBuilder lr(catalog);
        // Photo a carries the stars, the label, the keyword and the collection. Its label Azul is
        // expected to come back as blue.
        auto a = lr.photo(roll / "neg1.tif", {.rating = 5.0, .label = std::string("Azul")});
        lr.photo(roll / "neg2.tif");
        lr.photo(roll / "gone.tif");
        auto kw = lr.keyword(std::string("Portra"));
        lr.tag(a, kw);
        // The markup in the collection name must come back as the literal folder name.
        lr.collect(lr.collection(std::string("Selección <b>")), a);
    }
    ::setenv("ORV_TEST_PANEL_ANSWER", catalog.c_str(), 1);

    const std::string driver = R"JS(
  await page.panelsReady;
  const panel = document.querySelector('#libraryPanels details[data-panel="migration"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  click(q('.migration-choose'));
  await until(() => q('.migration-summary').children.length > 0, 'the summary', 60000);
  await result('summary=' + [...q('.migration-summary').children].map((li) => li.textContent).join(';'));
  await result('button=' + q('.migration-import').hidden + ' ' + q('.migration-import').textContent);

  click(q('.migration-import'));
  await until(() => page.store.get().photos.length === 2 && document.querySelectorAll('#grid .thumb').length === 2, 'the photos', 120000);
  const rated = page.store.get().photos.find((p) => p.rating === 5) || {};
  await result('photo=' + [rated.filename, rated.colorLabel, JSON.stringify(rated.tags), JSON.stringify(rated.palabrasLr)].join('|'));
  await until(() => [...document.querySelectorAll('#folderList li')].some((li) => li.textContent.startsWith('Selección <b>')), 'the folder');
  await result('folders=' + page.store.get().folders.map((f) => f.name).join(';') + ' ' + q('.panel-reply').textContent);
)JS";
    // The variable is cleared before the ASSERT, so a failed run does not leave it set.
    const bool done = drive(driver, roll, "folders", 240s);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    ASSERT_TRUE(done) << log();

    // The counts are of the catalog's three photos: two on disk, one missing under this roll, none
    // imported yet.
    EXPECT_EQ(reported("summary"), "Archivo.lrcat · 3;New on disk: 2;Missing: 1 — " + roll.string() +
                                       " (1);Already in the catalog: 0;Folders: 1;Collections: 1;Keywords: 1;Rated: 1");
    EXPECT_EQ(reported("button"), "false Import 2 photos");
    // The fields are filename, colour label, tags and palabrasLr, and the keyword appears in both
    // lists.
    EXPECT_EQ(reported("photo"), "neg1.tif|blue|[\"Portra\"]|[\"Portra\"]");
    EXPECT_EQ(reported("folders"), "Selección <b> Imported: 2");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
