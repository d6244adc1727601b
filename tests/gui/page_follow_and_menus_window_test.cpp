// What the page says of itself, in the real window: a catalog restored from
// its backup is said once (also one that was missing, and an older backup
// kept aside); an empty grid says why it is empty; panels drop
// what they showed of the last photo; the page functions the native menus
// call (settings, the shortcuts guide, the conversion switch) do what the
// menu items say.
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;

TEST_F(PageRun, ARestoredCatalogIsSaidAndAnEmptyGridSaysWhy) {
    const bj::array photos = {
        bj::object{{"id", "a"}, {"filename", "a.jpg"}, {"tags", bj::array{"playa"}}},
        bj::object{{"id", "b"}, {"filename", "b.jpg"}},
    };
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", "{\"photos\": [ broken");
    writeFile(orv::platform::dataDir() / "catalog.json.bak1", *orv::json::write(bj::object{{"photos", photos}}));
    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 2, 'the restored catalog');
  const notice = $('notice');
  await until(() => !notice.hidden, 'the notice');
  await result('notice=' + notice.querySelector('span').textContent.replace(/kept as .*$/, 'kept as …'));
  // Each empty grid in its own words.
  const enter = (text) => {
    $('search').value = text;
    $('search').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  };
  const states = [];
  enter('zzzz');
  await until(() => !$('empty').hidden, 'no hits');
  states.push($('empty').textContent);
  enter('');
  await until(() => $('empty').hidden, 'every photo');
  $('folderName').value = 'Vacía';
  click($('folderNew'));
  await until(() => page.store.get().folders.length, 'the new folder');
  click([...document.querySelectorAll('#folderList li')].pop());
  await until(() => page.store.get().folderFilter, 'the new folder shown');
  await until(() => !$('empty').hidden, 'the empty folder');
  states.push($('empty').textContent);
  await result('empty=' + states.join(' | '));
  click(notice.querySelector('button'));
  await result('closed=' + notice.hidden);
)JS";
    ASSERT_TRUE(drive(driver, work_, "closed")) << log();
    EXPECT_EQ(reported("notice"),
              "The catalog was damaged and was restored from a backup (2 photos). The damaged one was kept as …");
    EXPECT_EQ(reported("empty"), "No photo matches the search. | This folder is empty. Select photos under “All "
                                 "photos” and add them with “Add to folder…”.");
    EXPECT_EQ(reported("closed"), "true");
    EXPECT_EQ(pageErrors(), "");
}

// A catalog that is gone while its backup holds photos was lost: the start
// restores it and says so, without naming a damaged file it does not have.
TEST_F(PageRun, ACatalogMissingBesideItsBackupIsRestoredAndSaid) {
    const bj::array photos = {bj::object{{"id", "a"}, {"filename", "a.jpg"}},
                              bj::object{{"id", "b"}, {"filename", "b.jpg"}}};
    const fs::path data = orv::platform::dataDir();
    fs::create_directories(data);
    fs::create_directories(orv::platform::configDir());
    writeFile(data / "catalog.json.bak1", *orv::json::write(bj::object{{"photos", photos}}));
    const std::vector<std::pair<std::string, std::string>> languages{
        {"en", "The catalog was missing and was restored from a backup (2 photos)."},
        {"es", "No se encontró el catálogo y se recuperó de una copia de seguridad (2 fotos)."}};
    for (const auto& [language, said] : languages) {
        SCOPED_TRACE(language);
        writeFile(orv::platform::configDir() / "preferences.json", "{\"orv_lang\":\"" + language + "\"}");
        fs::remove(data / "catalog.json");
        const fs::path go = work_ / ("go-" + language + ".png");
        std::string driver = R"JS(
  await until(() => page.store.get().loaded && page.store.get().photos.length === 2, 'the restored catalog');
  const notice = $('notice');
  await until(() => !notice.hidden, 'the notice');
  await result('notice=' + notice.querySelector('span').textContent);
  await until(() => document.documentElement.classList.contains('boot-done'), 'the main window');
  await sleep(1500);
  await orvAction('diag', { msg: 'ready-for-notice-screenshot' });
  await fileAppears(@GO@);
)JS";
        replaceAll(driver, "@GO@", "'" + go.string() + "'");
        fs::remove(log_);
        const pid_t app = startPage(driver);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitForLog("ready-for-notice-screenshot", 180s)) << log();
        screenshot("catalog-missing-restored-" + language);
        answer(go);
        EXPECT_EQ(finish(app), 0);
        EXPECT_EQ(reported("notice"), said);
        EXPECT_TRUE(fs::exists(data / "catalog.json"));
        EXPECT_EQ(pageErrors(), "");
    }
}

// A damaged catalog beside a bak1 of 3 photos and a bak2 of 50 others: the
// 3 come back, the older backup is kept under a name of its own, and the
// notice says both, in each language.
TEST_F(PageRun, AnOlderBackupKeptAsideIsSaidWithTheRecovery) {
    auto photosOf = [](const std::string& prefix, int n) {
        bj::array photos;
        for (int i = 0; i < n; ++i)
            photos.push_back(bj::object{{"id", prefix + std::to_string(i)},
                                        {"filename", prefix + std::to_string(i) + ".jpg"}});
        return *orv::json::write(bj::object{{"photos", photos}});
    };
    const fs::path data = orv::platform::dataDir();
    fs::create_directories(orv::platform::configDir());
    const std::vector<std::pair<std::string, std::string>> languages{
        {"en", "The catalog was damaged and was restored from a backup (3 photos). The damaged one was kept as …. "
               "An older backup held 50 photos that are neither in the catalog nor in the newer backup; it was kept "
               "aside as …."},
        {"es", "El catálogo estaba dañado y se recuperó de una copia de seguridad (3 fotos). El dañado se guardó como "
               "…. Una copia de seguridad anterior tenía 50 fotos que no están en el catálogo ni en la copia más "
               "reciente; se guardó aparte como …."}};
    for (const auto& [language, said] : languages) {
        SCOPED_TRACE(language);
        fs::remove_all(data);
        fs::create_directories(data);
        writeFile(orv::platform::configDir() / "preferences.json", "{\"orv_lang\":\"" + language + "\"}");
        writeFile(data / "catalog.json", "{\"photos\": [ broken");
        writeFile(data / "catalog.json.bak1", photosOf("new", 3));
        writeFile(data / "catalog.json.bak2", photosOf("old", 50));
        const fs::path go = work_ / ("kept-" + language + ".png");
        std::string driver = R"JS(
  await until(() => page.store.get().loaded && page.store.get().photos.length === 3, 'the restored catalog');
  const notice = $('notice');
  await until(() => !notice.hidden, 'the notice');
  await result('notice=' + notice.querySelector('span').textContent
    .replace(/catalog\.json\.[a-z0-9.]+-\d{8}-\d{6}(-\d+)?/g, '…'));
  await until(() => document.documentElement.classList.contains('boot-done'), 'the main window');
  await sleep(1500);
  await orvAction('diag', { msg: 'ready-for-kept-screenshot' });
  await fileAppears(@GO@);
)JS";
        replaceAll(driver, "@GO@", "'" + go.string() + "'");
        fs::remove(log_);
        const pid_t app = startPage(driver);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitForLog("ready-for-kept-screenshot", 180s)) << log();
        screenshot("catalog-backup-kept-" + language);
        answer(go);
        EXPECT_EQ(finish(app), 0);
        EXPECT_EQ(reported("notice"), said);
        std::size_t kept = 0;
        for (const auto& e : fs::directory_iterator(data))
            kept += e.path().filename().string().starts_with("catalog.json.bak2.conservado-");
        EXPECT_EQ(kept, 1u);
        EXPECT_EQ(pageErrors(), "");
    }
}

// A start killed after it restored the catalog but before its page asked
// for the listing (the page here is a stand-in that never asks): the next
// start still says the catalog was restored, and once the page has shown
// it, the start after says nothing.
TEST_F(PageRun, ARecoveryIsSaidAfterAKillBeforeTheFirstListing) {
    const bj::array photos = {bj::object{{"id", "a"}, {"filename", "a.jpg"}},
                              bj::object{{"id", "b"}, {"filename", "b.jpg"}}};
    const fs::path data = orv::platform::dataDir();
    fs::create_directories(data);
    writeFile(data / "catalog.json", "{\"photos\": [ broken");
    writeFile(data / "catalog.json.bak1", "{\"photos\":[]}");
    writeFile(data / "catalog.json.bak2", *orv::json::write(bj::object{{"photos", photos}}));

    const pid_t killed = start("result('up');");
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(waitForLog("RESULT up")) << log();
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    EXPECT_EQ(finish(killed), 128 + SIGKILL);
    // The kill came after the restore.
    const auto restored = orv::json::parse(readFile(data / "catalog.json"));
    ASSERT_TRUE(restored && restored->is_object());
    EXPECT_EQ(restored->at("photos").as_array().size(), 2u);

    // Read once the main window is shown: the page paints the notice with
    // its first listing, before it ends the splash.
    const std::string driver = R"JS(
  await until(() => document.documentElement.classList.contains('boot-done'), 'the main window');
  const notice = $('notice');
  await result('@RUN@=' + page.store.get().photos.length + ' ' +
               (notice.hidden ? 'no notice' : notice.querySelector('span').textContent.replace(/kept as .*$/, 'kept as …')));
)JS";
    for (const char* run : {"next", "after"}) {
        SCOPED_TRACE(run);
        std::string d = driver;
        replaceAll(d, "@RUN@", run);
        ASSERT_TRUE(drive(d, work_, run)) << log();
    }
    EXPECT_EQ(reported("next"),
              "2 The catalog was damaged and was restored from a backup (2 photos). The damaged one was kept as …");
    EXPECT_EQ(reported("after"), "2 no notice");
    EXPECT_EQ(pageErrors(), "");
}

// Another photo made current: the frames panel's saved note and framed
// preview, and the developing tools' pictures, are of the last one and go.
TEST_F(PageRun, PanelsDropWhatTheyShowedOfTheLastPhoto) {
    const fs::path roll = negativeRoll("Carrete sigue", 2, 400, 300);
    const std::string driver = R"JS(
  let n = await developFirst(@ROLL@, 2);
  const frames = panelBody('frames');
  const style = frames.querySelector('select[data-key="frameStyle"]');
  style.value = '1';
  style.dispatchEvent(new Event('change', { bubbles: true }));
  click(frames.querySelector('[data-action="applyFrame"]'));
  const status = frames.querySelector('.panel-reply');
  const pic = frames.querySelector('img[data-role="framePreview"]');
  await until(() => status.textContent === 'Frame saved' && !pic.hidden && pic.naturalWidth > 0, 'the framed preview');
  const tools = panelBody('develop-tools');
  click(tools.querySelector('[data-tool="polarity"]'));
  await until(() => tools.querySelectorAll('.panel-pictures img').length === 2, 'the two pictures');
  n = await settled(n);
  await result('first=' + status.textContent + ' ' + !pic.hidden + ' ' + tools.querySelectorAll('.panel-pictures img').length);
  key('ArrowRight');
  await until(() => $('devName').textContent.startsWith('neg2'), 'the second photo');
  await sleep(300);
  await result('second=' + JSON.stringify(status.textContent) + ' ' + !pic.hidden + ' ' +
               tools.querySelectorAll('.panel-pictures img').length + ' ' + style.value);
)JS";
    ASSERT_TRUE(drive(driver, roll, "second")) << log();
    EXPECT_EQ(reported("first"), "Frame saved true 2");
    // The second photo has no frame: its style reads 0 and nothing of the first is shown.
    EXPECT_EQ(reported("second"), "\"\" false 0 0");
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(PageRun, TheMenusSettingsShortcutsAndConversionSwitchWork) {
    const fs::path roll = negativeRoll("Carrete menús", 1, 400, 300);
    const std::string driver = R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg');
  const m0 = await mean(img);
  // "Quitar/activar conversión automática": the negative as it is, then converted again.
  window.toggleAutoConvert();
  n = await settled(n);
  const m1 = await mean(img);
  const off = !$('devConvertOff').hidden;
  window.toggleAutoConvert();
  n = await settled(n);
  await result('convert=' + off + ' ' + (Math.abs(m1 - m0) > 20) + ' ' + (Math.abs(await mean(img) - m0) < 1) + ' ' +
               $('devConvertOff').hidden);

  window.openShortcutsModal();
  const keys = [...document.querySelectorAll('#modalSheet dt')].map((d) => d.textContent);
  await result('shortcuts=' + !$('modal').hidden + ' ' + ['Ctrl+Z', 'Ctrl+I', 'B', 'Shift+drag'].every((k) => keys.includes(k)));
  key('Escape');

  window.orvOpenSettings();
  const language = $('setLanguage');
  await result('settings=' + !$('modal').hidden + ' ' + language.value + ' ' + $('setAutoConvert').checked + ' ' +
               $('setFeedbackAddress').disabled);
  language.value = 'es';
  language.dispatchEvent(new Event('change', { bubbles: true }));
  await sleep(100);
  await result('spanish=' + document.querySelector('#modalSheet h2').textContent + ' ' +
               document.querySelector('.view-btn[data-view="library"]').textContent);
  key('Escape');
  await result('closed=' + $('modal').hidden);
)JS";
    ASSERT_TRUE(drive(driver, roll, "closed")) << log();
    // Off, the negative shows as it is (far from its positive); on again, the same picture as before.
    EXPECT_EQ(reported("convert"), "true true true true");
    EXPECT_EQ(reported("shortcuts"), "true true");
    EXPECT_EQ(reported("settings"), "true en true true");
    EXPECT_EQ(reported("spanish"), "Configuración Archivo");
    EXPECT_EQ(reported("closed"), "true");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
