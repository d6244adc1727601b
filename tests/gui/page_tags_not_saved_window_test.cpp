// The Tags panel while another copy of Orvane holds the catalog: a photo's
// tags saved, and a selection tagged at once, are said as kept but not yet
// written, in the page's language, never as saved; once the other copy lets
// go the red bar leaves and the tags are in catalog.json.
#include "tests/gui/PageRun.h"
#include "tests/support/CatalogLockHolderChild.h"

#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;

// A fixture parameterised by the page language, "en" or "es". Every test in it builds its own
// catalog and preferences before the page starts.
class TagsNotSaved : public PageRun, public ::testing::WithParamInterface<std::string> {
protected:
    // The catalog with these photos, the page in the test's language; the
    // catalog's folder is returned for the lock holder and the checks.
    fs::path startCatalog(const bj::array& photos) {
        // The catalog is written before the page launches, so the first listing the driver waits
        // for is exactly these photos.
        const fs::path data = orv::platform::dataDir();
        fs::create_directories(data);
        writeFile(data / "catalog.json", *orv::json::write(bj::object{{"photos", photos}}));
        // The preference and LANGUAGE both carry the parameter, so the page starts in that
        // language whichever source the host reads.
        writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
                  R"({"orvThumbEngineV":5,"orv_lang":")" + GetParam() + R"("})");
        ::setenv("LANGUAGE", GetParam().c_str(), 1);
        return data;
    }
};

// One photo tagged "playa" given a second tag, kept while the other copy
// holds the catalog.
const bj::array kOneTaggedPhoto = {bj::object{{"id", "a"}, {"filename", "a.jpg"}, {"tags", bj::array{"playa"}}}};
// This is a shared opening for two drivers. It opens the only photo, turns its tags from "playa"
// into "playa, mar", saves, and waits until the tags status line has any text. The catalog is held
// at that moment, so the save cannot be written.
constexpr const char* kTagKept = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 1, 'the catalog');
  click(document.querySelector('#grid .thumb'));
  await until(() => $('tagsLine').value === 'playa', 'the tag line');
  $('tagsLine').value = 'playa, mar';
  $('tagsSave').click();
  await until(() => document.querySelector('.tags-status').textContent, 'the words of the save');
)JS";

TEST_P(TagsNotSaved, TheTagsPanelSaysAChangeIsKeptNotWrittenWhileAnotherCopyHoldsTheCatalog) {
    const std::string lang = GetParam();
    const bj::array photos = {
        bj::object{{"id", "a"}, {"filename", "a.jpg"}, {"tags", bj::array{"playa"}}},
        bj::object{{"id", "b"}, {"filename", "b.jpg"}},
        bj::object{{"id", "c"}, {"filename", "c.jpg"}},
    };
    // The lock holder takes the catalog's folder before the page starts, so every save in the
    // driver finds the catalog held. Its pid() appears in the expected wording, and letGo()
    // releases it.
    const fs::path data = startCatalog(photos);
    orv::test::LockHolder other(data, false);

    // After the single save, b is clicked and c is added with Ctrl. The batch therefore tags only
    // b and c, and photo a keeps its own change. The driver then pauses at @GO1@ while the harness
    // works the "batch" entry.
    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 3, 'the catalog');
  const panel = document.querySelector('details[data-panel="tags"]');
  panel.open = true;
  panel.scrollIntoView();
  const cells = () => [...document.querySelectorAll('#grid .thumb')];
  const cell = (id) => cells().find((c) => c.dataset.id === id);
  const status = () => document.querySelector('.tags-status').textContent;
  click(cell('a'));
  await until(() => $('tagsLine').value === 'playa', 'the tag line');
  $('tagsLine').value = 'playa, mar';
  $('tagsSave').click();
  await until(() => status(), 'the words of the save');
  const line = status();
  await result('line=' + line);
  click(cell('b'));
  click(cell('c'), { ctrlKey: true });
  $('tagsAdd').value = 'sol';
  $('tagsBatch').click();
  await until(() => status() && status() !== line, 'the words of the batch');
  await until(() => !$('savebar').hidden, 'the save bar');
  panel.scrollIntoView();  // for the picture of the window
  await result('batch=' + status());
  await fileAppears(@GO1@);  // the other copy has let go
  await until(() => $('savebar').hidden, 'the save bar to leave');
  await result('written=' + JSON.stringify(page.store.photo('a').tags) + JSON.stringify(page.store.photo('c').tags));
)JS";
    // On the "batch" result, runLooking takes the window picture tags-not-saved-<lang> within 120
    // s and then runs other.letGo(). It stops at "written", and an empty result means that point
    // was never reached.
    const auto exit = runLooking(driver, {{"batch", "tags-not-saved-" + lang, 120s, [&] { other.letGo(); }}}, "written");
    ::unsetenv("LANGUAGE");
    // The language variable is cleared before this assertion, so an early return does not leave it
    // set.
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    const std::string pid = std::to_string(other.pid());
    const std::string kept =
        lang == "en" ? "Kept, not yet written: another copy (pid " + pid +
                           ") is using this catalog; changes will be saved as soon as it lets go"
                     : "Guardado en memoria, aún sin escribir: otra instancia (pid " + pid +
                           ") usa este catálogo; los cambios se guardarán en cuanto lo deje";
    EXPECT_EQ(reported("line"), kept);
    // The batch status prefixes the count of changed photos (two: b and c) to the same
    // kept-not-written sentence as the single save.
    EXPECT_EQ(reported("batch"), (lang == "en" ? "2 photo(s) changed. " : "2 foto(s) cambiadas. ") + kept);
    // After the release, a holds ["playa","mar"] and c holds ["sol"], read from the page's store.
    EXPECT_EQ(reported("written"), R"(["playa","mar"]["sol"])");
    // The file on disk is read only after the application has exited. It must contain both tags,
    // which could only be written once the other copy let go.
    const std::string written = readFile(data / "catalog.json");
    EXPECT_NE(written.find("\"mar\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"sol\""), std::string::npos) << written;
    EXPECT_EQ(pageErrors(), "");
}

// A quit while the tag is kept unwritten waits for the catalog, said at the
// top of the window; the other copy holding on, the quit ends within its
// bound and says what was not written.
TEST_P(TagsNotSaved, AQuitWhileATagIsKeptUnwrittenWaitsForTheCatalogAndSaysWhatWasNotWritten) {
    const std::string lang = GetParam();
    const fs::path data = startCatalog(kOneTaggedPhoto);
    // This holder never lets go, so the quit must end on its own bound rather than on the catalog
    // becoming free.
    orv::test::LockHolder other(data, false);

    const std::string driver = std::string(kTagKept) + R"JS(
  const bar = $('quitBar');
  orvAction('quitApp');  // never answers: the program ends
  await until(() => !bar.hidden && bar.textContent, 'the wait at the top', 30000);
  const r = bar.getBoundingClientRect();
  await result('waiting=' + bar.textContent + '|' + (r.top >= 0 && r.bottom <= innerHeight && r.height > 0));
)JS";
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // The application keeps running while it waits, so the screenshot is taken before finish()
    // collects the exit code.
    const bool waited = waitForResult("waiting", 180s);
    if (waited) screenshot("quit-waits-for-the-catalog-" + lang);
    const int exit = finish(app);
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(waited) << log();
    // The quit still ends with status 0 even though the catalog stayed unwritten.
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(reported("waiting"),
              lang == "en" ? "Waiting up to 10 s for the other copy of Orvane to let go of the catalog, to write this "
                             "session's changes…|true"
                           : "Esperando hasta 10 s a que la otra copia de Orvane suelte el catálogo para escribir los "
                             "cambios de esta sesión…|true");
    // This log line is expected in Spanish for both parameters, since only the page's words follow
    // the language.
    EXPECT_NE(log().find("CATALOGO: salida: los cambios hechos en el catálogo durante esta sesión no se han escrito: "
                         "otra instancia (pid " +
                         std::to_string(other.pid()) + ") usa este catálogo\n"),
              std::string::npos)
        << log();
    // "mar" must be absent from the file, because the held catalog was never written before the
    // program ended.
    EXPECT_EQ(readFile(data / "catalog.json").find("\"mar\""), std::string::npos);
    EXPECT_EQ(pageErrors(), "");
}

// The other copy changed the catalog while this one waited: once this one
// holds it, the catalog has this session's tag, and the page says where the
// other copy's catalog was kept.
TEST_P(TagsNotSaved, WhatTheOtherCopyWroteMeanwhileIsKeptBesideAndSaidWithWhereItIs) {
    const std::string lang = GetParam();
    const fs::path data = startCatalog(kOneTaggedPhoto);
    orv::test::LockHolder other(data, false);

    const std::string driver = std::string(kTagKept) + R"JS(
  await result('kept=1');
  await fileAppears(@GO1@);  // the other copy wrote its catalog and let go
  await until(() => !$('notice').hidden && $('notice').textContent, 'the notice');
  await result('notice=' + $('notice').querySelector('span').textContent);
  await fileAppears(@GO2@);
  await result('done=1');
)JS";
    // Their catalog is written to a side file and renamed into place, so the application never
    // reads a half-written catalog. Only then is the lock released. The extra photo z marks this
    // copy's contents.
    const auto otherCopyWritesAndLetsGo = [&] {
        const bj::array theirs = {bj::object{{"id", "a"}, {"filename", "a.jpg"}, {"tags", bj::array{"playa"}}},
                                  bj::object{{"id", "z"}, {"filename", "z.jpg"}}};
        const fs::path next = data / "catalog.json.theirs";
        writeFile(next, *orv::json::write(bj::object{{"photos", theirs}}));
        fs::rename(next, data / "catalog.json");
        other.letGo();
    };
    // The "kept" entry takes no picture and runs the writer. The "notice" entry only takes the
    // picture other-copy-kept-<lang>.
    const auto exit = runLooking(
        driver, {{"kept", "", 120s, otherCopyWritesAndLetsGo}, {"notice", "other-copy-kept-" + lang, 120s, nullptr}},
        "done");
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    // Exactly one file named catalog.json.otra-copia-… must appear beside the catalog. The notice
    // must give its full path, and it must still hold photo z.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().filename().string().starts_with("catalog.json.otra-copia-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(readFile(kept[0]).find("\"z\""), std::string::npos) << "the other copy's catalog is whole beside";
    const std::string said =
        lang == "en" ? "Another copy of Orvane changed the catalog while this one waited for it; what it wrote is not "
                       "in the catalog and was kept aside at " + kept[0].string() + "."
                     : "Otra copia de Orvane cambió el catálogo mientras esta lo esperaba; lo que escribió no está en "
                       "el catálogo y se guardó aparte en " + kept[0].string() + ".";
    EXPECT_EQ(reported("notice"), said);
    EXPECT_NE(readFile(data / "catalog.json").find("\"mar\""), std::string::npos) << "this session's tag is written";
    EXPECT_EQ(pageErrors(), "");
}

// The name generator returns the parameter itself, so each test runs once per language with "en"
// or "es" ending its name.
INSTANTIATE_TEST_SUITE_P(Languages, TagsNotSaved, ::testing::Values("en", "es"),
                         [](const auto& info) { return info.param; });

}  // namespace
