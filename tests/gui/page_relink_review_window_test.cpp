// Relinking checked before it happens, in the real page: the folder the
// photographer chooses is searched first; each match is listed with its old
// place, its new one and a picture of the found file (a negative shown as a
// positive, an unreadable file said so); nothing changes until the
// confirmation, which relinks the records. Shown in Spanish, then English.
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

// The catalog's records point at a folder that is never created, while the files sit under another
// folder. ORV_TEST_PANEL_ANSWER is set to that folder's parent, which the expected summary names
// as the place searched. The page script reports its review text in Spanish and then in English,
// and the test compares both word for word.
TEST_F(PageRun, RelinkListsEachMatchWithAPictureBeforeApplying) {
    // Nothing is written here, so both records start with their originals missing, which the
    // untouched result expects as true.
    const fs::path old = work_ / "Carrete 9";
    const fs::path moved = work_ / "Disco nuevo" / "Carrete 9";  // where the files are now
    fs::create_directories(moved);
    // A readable negative whose 300×200 size matches the record, so its look must decode into a
    // picture.
    orv::test::writeTiff(moved / "neg1.tif", orv::test::syntheticNegative(300, 200));
    // A .tif name with text inside: it is still matched by name, but its look must end as failed
    // with the language's message.
    writeFile(moved / "roto.tif", "not a picture at all");
    const bj::array photos = {
        bj::object{{"id", "a"}, {"path", (old / "neg1.tif").string()}, {"filename", "neg1.tif"},
                   {"width", 300}, {"height", 200}, {"isNegative", true}},
        // No size recorded: matched by name alone, so only its picture tells.
        bj::object{{"id", "b"}, {"path", (old / "roto.tif").string()}, {"filename", "roto.tif"}},
    };
    // Written before the page starts, so the store's first load holds exactly these two records.
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(bj::object{{"photos", photos}}));
    ::setenv("ORV_TEST_PANEL_ANSWER", (work_ / "Disco nuevo").c_str(), 1);

    // review() runs the whole search once per language and returns entries of the form
    // name|state|look|new place, then the summary and the confirm button's text. The confirm click
    // waits until after the second screenshot's go file.
    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 2, 'the catalog');
  const q = (sel) => panelBody('photo').querySelector(sel);
  // Opens the search from the Photo menu's function and the folder choice,
  // then waits until every picture has come or failed.
  async function review() {
    window.reconectarFotos();
    await until(() => !q('.photo-relink-apply').hidden, 'the places the originals were');
    click(q('.photo-relink-apply'));
    await until(() => !q('.photo-relink-review').hidden, 'the review');
    const looks = () => [...q('.photo-relink-list').querySelectorAll('.photo-relink-look')];
    await until(() => looks().length === 2 && looks().every((l) => l.dataset.state !== 'loading'), 'the pictures');
    const img = q('.photo-relink-look img');
    if (img) await img.decode().catch(() => {});
    return [...q('.photo-relink-list').children].map((li) => {
      const look = li.querySelector('.photo-relink-look');
      const pic = look.querySelector('img');
      return [li.querySelector('.photo-relink-name').textContent, look.dataset.state,
              pic ? (pic.naturalWidth > 0 ? 'picture' : 'empty') : look.textContent,
              li.querySelector('.photo-relink-now').textContent].join('|');
    }).join(';') + ' / ' + q('.photo-relink-summary').textContent + ' / ' + q('.photo-relink-confirm').textContent;
  }
  if (document.documentElement.lang !== 'es') $('lang').click();
  // The panel is built again in the new language (its button says so).
  await until(() => q('.photo-relink-apply').textContent === 'Elegir la carpeta…', 'the panel in Spanish');
  await result('es=' + await review());
  await result('untouched=' + page.store.photo('a').path + '|' + page.store.photo('a').originalMissing);
  await fileAppears(@GO1@);

  // A new language builds the panel again; the review is asked for again.
  $('lang').click();
  await until(() => q('.photo-relink-apply').textContent === 'Choose the folder…', 'the panel in English');
  await result('en=' + await review());
  await fileAppears(@GO2@);

  click(q('.photo-relink-confirm'));
  await until(() => page.store.photo('a').path.startsWith(@MOVED@) && page.store.photo('a').originalMissing !== true,
              'the relinked path', 30000);
  await result('relinked=' + q('.photo-status').textContent + '|' + q('.photo-relink-review').hidden + '|' +
               page.store.photo('b').path);
)JS";
    // The page waits at fileAppears for each of these paths, and the test calls answer with the
    // same path once its screenshot is taken.
    const fs::path go1 = work_ / "go1.png", go2 = work_ / "go2.png";
    replaceAll(driver, "@GO1@", "'" + go1.string() + "'");
    replaceAll(driver, "@GO2@", "'" + go2.string() + "'");
    // The trailing slash makes the startsWith check require a path inside the moved folder, not
    // one in a sibling whose name merely begins the same.
    replaceAll(driver, "@MOVED@", "'" + moved.string() + "/'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // untouched is the last result before the page waits on go1, so the Spanish review is on
    // screen when this returns.
    ASSERT_TRUE(waitForResult("untouched", 120s)) << log();
    std::this_thread::sleep_for(1500ms);  // the window shows the last change a moment later
    screenshot("relink-review-es");
    answer(go1);
    ASSERT_TRUE(waitForResult("en", 120s)) << log();
    std::this_thread::sleep_for(1500ms);
    screenshot("relink-review-en");
    answer(go2);
    ASSERT_TRUE(waitForResult("relinked", 120s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");

    const std::string now1 = (moved / "neg1.tif").string(), now2 = (moved / "roto.tif").string();
    // The readable negative is shown as a decoded picture, and the text file gives the failure
    // message. Both still count as found: 2 of 2.
    EXPECT_EQ(reported("es"), "neg1.tif|shown|picture|→ Ahora en " + now1 + ";roto.tif|failed|No se pudo leer el archivo|→ Ahora en " +
                                  now2 + " / 2 de 2 encontradas en " + (work_ / "Disco nuevo").string() +
                                  ". Comprueba cada una antes de reconectar. / Reconectar 2 fotos");
    // Read before confirming, so the path is still the old one and the original is still marked
    // missing.
    EXPECT_EQ(reported("untouched"), (old / "neg1.tif").string() + "|true");
    EXPECT_EQ(reported("en"), "neg1.tif|shown|picture|→ Now in " + now1 + ";roto.tif|failed|The file could not be read|→ Now in " +
                                  now2 + " / 2 of 2 found in " + (work_ / "Disco nuevo").string() +
                                  ". Check each one before relinking. / Relink 2 photos");
    // After the confirmation the review is hidden and the unreadable file is relinked as well,
    // since it matched by name.
    EXPECT_EQ(reported("relinked"), "Relinked 2 of 2; not found 0; size mismatch 0.|true|" + now2);

    // The catalog on disk, not only the page's store, must carry the new path for the first
    // record.
    const auto saved = orv::json::parse(readFile(orv::platform::dataDir() / "catalog.json"));
    ASSERT_TRUE(saved && saved->is_object());
    EXPECT_EQ(saved->at("photos").at(0).at("path"), bj::string(now1));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
