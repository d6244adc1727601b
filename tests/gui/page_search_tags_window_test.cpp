// The search field and the tags panel in the real page: Enter shows the hits
// best first with their scores, an empty query shows every photo again; the
// selected photo's tags are edited as one line and a multi-selection gains
// and loses tags at once, the grid (and a search shown) following each change.
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;

// Writes a four-photo catalog, then starts the page with a script that searches, edits one photo's
// tags, and adds and removes tags on a multi-selection. It then waits for the last result,
// "again", and checks the reported snapshots. `startPage` returns a process id, so the test waits
// for the result itself and then requires `finish` to give exit status 0.
TEST_F(PageRun, SearchFieldAndTagsPanel) {
    // a and b carry "playa", and b also has it in its notes, so "Fotos de PLAYA" finds b first
    // with score 5 and a with 3; c and d do not match.
    const bj::array photos = {
        bj::object{{"id", "a"}, {"filename", "a.jpg"}, {"tags", bj::array{"playa"}}},
        bj::object{{"id", "b"}, {"filename", "b.jpg"}, {"tags", bj::array{"playa", "niños"}}, {"notes", "la playa"}},
        bj::object{{"id", "c"}, {"filename", "c.jpg"}, {"tags", bj::array{"monte"}}},
        bj::object{{"id", "d"}, {"filename", "d.jpg"}},
    };
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(bj::object{{"photos", photos}}));
    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 4, 'the catalog');
  const cells = () => [...document.querySelectorAll('#grid .thumb')];
  const ids = () => cells().map((c) => c.dataset.id).join(',');
  const cell = (id) => cells().find((c) => c.dataset.id === id);
  const enter = (field, text) => {
    field.value = text;
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  };
  enter($('search'), 'Fotos de PLAYA');
  await until(() => cells().length === 2, 'the hits');
  await result('hits=' + ids() + ' ' + cells().map((c) => c.title).join('|'));
  enter($('search'), '   ');
  await until(() => cells().length === 4, 'every photo');
  await result('all=' + ids() + ' titled=' + cells().filter((c) => c.title).length);

  click(cell('b'));
  await until(() => $('tagsLine').value, 'the tag line');
  await result('line=' + $('tagsLine').value);
  $('tagsLine').value = 'playa, Verano ,, PLAYA';
  $('tagsSave').click();
  await until(() => JSON.stringify(page.store.photo('b').tags) === '["playa","Verano"]', 'the saved tags');
  await result('saved=' + JSON.stringify(page.store.photo('b').tags) + ' ' + JSON.stringify(page.store.photo('b').tagsQuitadas));

  click(cell('a'));
  click(cell('c'), { ctrlKey: true });
  await until(() => $('tagsLine').value === 'monte', 'the last photo picked');
  $('tagsAdd').value = 'Mar';
  $('tagsRemove').value = 'PLAYA';
  $('tagsBatch').click();
  await until(() => (page.store.photo('c').tags || []).includes('Mar'), 'the batch');
  await result('batch=' + JSON.stringify(page.store.photo('a').tags) + JSON.stringify(page.store.photo('c').tags) +
               ' ' + document.querySelector('.tags-status').textContent);
  $('tagsBatch').click();
  await until(() => /20/.test(document.querySelector('.tags-status').textContent), 'the refusal');
  await result('refused=' + document.querySelector('.tags-status').textContent);

  // A search shown follows the next change.
  enter($('search'), 'mar');
  await until(() => cells().length === 2, 'the new tags found');
  await result('found=' + ids());
  click(cell('a'));
  $('tagsLine').focus();
  $('tagsLine').value = 'sol';
  $('tagsSave').click();
  await until(() => cells().length === 1, 'the search run again');
  await result('again=' + ids());
)JS";
    // The test machine's language is English.
    pid_t app = startPage(driver);
    // A non-positive id means the page process did not start.
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("again")) << log();
    EXPECT_EQ(finish(app), 0);
    // The scores are shown as the cell titles, in the same order as the ranked cells.
    EXPECT_EQ(reported("hits"), "b,a Score: 5|Score: 3");
    // A query of only spaces shows every photo again in catalog order, and no cell keeps a score
    // title.
    EXPECT_EQ(reported("all"), "a,b,c,d titled=0");
    EXPECT_EQ(reported("line"), "playa, niños");
    // The line is trimmed, the empty entry is dropped and "PLAYA" counts as a repeat of "playa";
    // "niños", left out of the line, is recorded under `tagsQuitadas`.
    EXPECT_EQ(reported("saved"), R"(["playa","Verano"] ["niños"])");
    // a's "playa" is removed by the batch's "PLAYA" and "Mar" is added, so removal ignores case; c
    // keeps "monte" and gains "Mar".
    EXPECT_EQ(reported("batch"), R"(["Mar"]["monte","Mar"] 2 photo(s) changed.)");
    // The script waits for a status containing "20", and the check then requires the full "20,000"
    // in the English page.
    EXPECT_NE(reported("refused").find("20,000"), std::string::npos);
    EXPECT_EQ(reported("found"), "a,c");
    // a was retagged "sol", which no longer matches "mar", so the shown search runs again and only
    // c remains.
    EXPECT_EQ(reported("again"), "c");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
