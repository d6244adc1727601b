// A folder of a share that has stopped answering, dropped on the window: the
// import summary says in words, in the chosen language, that nothing came in
// because the disk does not answer, and where; so does the relinking from a
// folder there; once the share answers, the same drop brings the photos in.
// The migration panel says the same of a catalog, and of its photos, on the
// share.
#include "tests/bridge/StallingVolume.h"
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "tests/support/LrcatFixture.h"

namespace {

using namespace orv::test::gui;
using orv::test::StallingVolume;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a share whose disk can be made to stop answering and a catalog holding one photo whose
// original is missing. It then drives the page through a drop and a relink in English, the same
// two in Spanish, and finally a drop once the share answers again.
TEST_F(PageRun, AnImportFromASilentShareSaysItsDiskDoesNotAnswer) {
    // Files are written into the backing folder under work_, while every path handed to the page
    // lies under the mount point in HOME, which is the side that stalls.
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas");
    const fs::path roll = nas.mountPoint() / "rollo";
    fs::create_directories(nas.backing() / "rollo");
    for (const char* name : {"neg1.tif", "neg2.tif"})
        orv::test::writeTiff(nas.backing() / "rollo" / name, orv::test::syntheticNegative(600, 400));
    // English is set both in the stored preferences and in LANGUAGE, so the first words are the
    // English ones the expectations spell out. LANGUAGE is unset again after the run.
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json", R"({"orv_lang":"en"})");
    ::setenv("LANGUAGE", "en", 1);
    // A photo whose original went missing, to be looked for on the share.
    const boost::json::array photos = {boost::json::object{
        {"id", "gone"}, {"path", (work_ / "old" / "neg9.tif").string()}, {"filename", "neg9.tif"}}};
    // The catalog's one photo points into work_/old, which is never created, so the relinking has
    // a missing original to look for. It also counts at the end: this photo plus neg1 and neg2
    // from the share make the three the driver's last loop waits for.
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(boost::json::object{{"photos", photos}}));
    ::setenv("ORV_TEST_PANEL_ANSWER", roll.c_str(), 1);

    // The driver reports ready once the first listing is in, then pauses at each @GOn@ until the
    // host side lets it go. relink() reports the photo panel's status text and whether the review
    // list stayed hidden. The last loop drops the folder again, up to 60 times and half a second
    // apart, until three photos are listed.
    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  await result('ready=1');
  await fileAppears(@GO1@);  // the share has stopped
  const summary = $('importSummary');
  const asked = Date.now();
  window._orvHandleDrop([@ROLL@]);
  await until(() => !summary.hidden && summary.querySelector('.part.bad'), 'the words');
  const words = () => [...summary.querySelectorAll('.part')].map((p) => p.className.split(' ')[1] + ':' +
                                                              p.innerText.replace(/\s+/g, ' ').trim()).join(' | ');
  await result('waited=' + (Date.now() - asked));
  // The relinking from the share's folder.
  const q = (sel) => panelBody('photo').querySelector(sel);
  async function relink(said) {
    window.reconectarFotos();
    await until(() => !q('.photo-relink-apply').hidden, 'the places the originals were');
    click(q('.photo-relink-apply'));
    await until(() => q('.photo-status').textContent.includes(said), 'the relinking words');
    return q('.photo-status').textContent + '|' + q('.photo-relink-review').hidden;
  }
  await result('relinkEnglish=' + await relink('does not answer'));
  await result('english=' + words());
  await fileAppears(@GO2@);
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  await until(() => summary.textContent.includes('no responde'), 'the Spanish words');
  await until(() => q('.photo-relink-apply').textContent === 'Elegir la carpeta…', 'the panel in Spanish');
  await result('relinkSpanish=' + await relink('no responde'));
  await result('spanish=' + words());
  await fileAppears(@GO3@);  // the share answers again
  for (let tries = 0; tries < 60 && page.store.get().photos.length < 3; tries++) {
    window._orvHandleDrop([@ROLL@]);
    await until(() => $('progress').hidden && !summary.hidden, 'the import to end');
    await sleep(500);
  }
  await result('imported=' + page.store.get().photos.map((p) => p.filename).sort().join(','));
)JS";
    // @ROLL@ becomes a quoted JavaScript string, because the driver uses it bare inside the drop's
    // array.
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    // The three steps match, in order, the driver's @GO1@…@GO3@ waits. The share is stalled once
    // ready is reported, before the English drop. The English and Spanish words are each reported
    // under their own name. The share is released after the Spanish words, so the final drops can
    // succeed.
    const auto exit = runLooking(driver,
                                 {{"ready", "", 240s, [&] { nas.stall(StallingVolume::Stall::everything); }},
                                  {"english", "import-silent-share-en"},
                                  {"spanish", "import-silent-share-es", 120s, [&] { nas.release(); }}},
                                 "imported");
    ::unsetenv("LANGUAGE");
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    // exit must hold a value before it is read, and the page must then have ended with status 0.
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    // The time from the drop to the words is printed for the log only, not checked.
    std::cout << "words after " << reported("waited") << " ms\n";
    // One folder was dropped, so the count is 1 of 1. The place named is the share's mount point,
    // not the dropped folder inside it.
    EXPECT_EQ(reported("english"), "bad:Nothing was imported: the disk of 1 of 1 file(s) does not answer. Import again once it "
                                   "answers. Where: " + nas.mountPoint().string());
    EXPECT_EQ(reported("spanish"), "bad:No se importó nada: el disco de 1 de 1 archivo(s) no responde. Vuelve a importar "
                                   "cuando responda. Dónde: " + nas.mountPoint().string());
    // The relinking names the chosen folder itself. The trailing true is the review list left
    // hidden, since nothing was relinked.
    EXPECT_EQ(reported("relinkEnglish"), "The disk of " + roll.string() +
                                             " does not answer: nothing was relinked. Choose the folder again once it "
                                             "answers.|true");
    EXPECT_EQ(reported("relinkSpanish"), "El disco de " + roll.string() +
                                             " no responde: no se ha reconectado nada. Vuelve a elegir la carpeta cuando "
                                             "responda.|true");
    // neg9.tif is the catalog's own photo; neg1 and neg2 show that the same drop works once the
    // share answers.
    EXPECT_EQ(reported("imported"), "neg1.tif,neg2.tif,neg9.tif");
    EXPECT_EQ(pageErrors(), "");
}

// A catalog file on the share lists its two negatives by their mount-point paths. The migration
// panel reads it while the share answers, is refused while it is stalled, and then imports both
// photos after the release.
TEST_F(PageRun, TheMigrationPanelSaysWhenItsCatalogOrPhotosDiskDoesNotAnswer) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas");
    fs::create_directories(nas.backing() / "rollo");
    for (const char* name : {"neg1.tif", "neg2.tif"})
        orv::test::writeTiff(nas.backing() / "rollo" / name, orv::test::syntheticNegative(300, 200));
    {
        // The block ends the builder's life before the page is started.
        orv::test::LrcatBuilder lr(nas.backing() / "Archivo.lrcat");
        for (const char* name : {"neg1.tif", "neg2.tif"}) lr.photo(nas.mountPoint() / "rollo" / name);
    }
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json", R"({"orv_lang":"en"})");
    ::setenv("LANGUAGE", "en", 1);
    ::setenv("ORV_TEST_PANEL_ANSWER", (nas.mountPoint() / "Archivo.lrcat").c_str(), 1);

    // choose() waits until the choose button is enabled again and the reply is no longer the
    // reading message in either language. Only then is the reply taken as the panel's answer.
    std::string driver = R"JS(
  await page.panelsReady;
  const panel = () => document.querySelector('#libraryPanels details[data-panel="migration"] .panel-body');
  const q = (sel) => panel().querySelector(sel);
  const reply = () => q('.panel-reply').textContent;
  async function choose() {
    click(q('.migration-choose'));
    await until(() => !q('.migration-choose').disabled && reply() !== 'Reading the catalog…' &&
                      reply() !== 'Leyendo el catálogo…', 'the reading', 60000);
    q('.panel-reply').scrollIntoView({ block: 'center' });  // in the window's photograph
    return reply();
  }
  await choose();
  await until(async () => q('.migration-summary').children.length > 0, 'the summary');
  await result('read=' + q('.migration-import').textContent);
  await fileAppears(@GO1@);  // the share has stopped
  click(q('.migration-import'));
  await until(() => reply().includes('does not answer'), 'the words of the import');
  await result('importEnglish=' + reply() + '|' + q('.migration-import').hidden);
  await result('chooseEnglish=' + await choose());
  await fileAppears(@GO2@);
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  await until(() => q('.migration-choose').textContent === 'Elegir catálogo…', 'the panel in Spanish');
  await result('chooseSpanish=' + await choose());
  await fileAppears(@GO3@);  // the share answers again
  for (let tries = 0; tries < 60 && !q('.migration-summary').children.length; tries++) {
    await choose();
    if (!q('.migration-summary').children.length) await sleep(500);
  }
  click(q('.migration-import'));
  await until(() => page.store.get().photos.length === 2, 'the photos', 120000);
  await result('imported=' + page.store.get().photos.map((p) => p.filename).sort().join(','));
)JS";
    // The steps follow the same pattern as the import test: stall after read, release after the
    // Spanish choose, and end at imported.
    const auto exit = runLooking(driver,
                                 {{"read", "", 240s, [&] { nas.stall(StallingVolume::Stall::everything); }},
                                  {"chooseEnglish", "migration-silent-share-en"},
                                  {"chooseSpanish", "migration-silent-share-es", 120s, [&] { nas.release(); }}},
                                 "imported");
    ::unsetenv("LANGUAGE");
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    // This was read while the share still answered: both listed photos are offered.
    EXPECT_EQ(reported("read"), "Import 2 photos");
    // The trailing false says the Import button stays shown after the refusal, so the import can
    // be asked for again.
    EXPECT_EQ(reported("importEnglish"), "Nothing was imported: the disk of 2 of 2 photo(s) does not answer. Import "
                                         "again once it answers.|false");
    EXPECT_EQ(reported("chooseEnglish"), "The disk of this catalog does not answer: try again once it answers.");
    EXPECT_EQ(reported("chooseSpanish"), "El disco de este catálogo no responde: vuelve a intentarlo cuando responda.");
    // Both photos come in once the share answers, and there is no catalog photo beside them here.
    EXPECT_EQ(reported("imported"), "neg1.tif,neg2.tif");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
