// One rule for the folders exports write to, said before anything fails: a
// folder typed in the export sheet is refused in words while it is typed
// (Export stays off, no dialog follows), a folder inside the home is written
// to and remembered, and a folder the panels answer outside the rule is
// refused at once by the single export, the sheets and the curtain, nothing
// written and nothing remembered. A folder on a share that has stopped
// answering is refused in words that say so, the remembered one included.
#include "tests/bridge/StallingVolume.h"
#include "tests/gui/PageRun.h"

#include <sys/stat.h>

namespace {

using namespace orv::test::gui;
using orv::test::StallingVolume;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, ExportFolderOutsideTheRuleIsRefusedBeforeExport) {
    const fs::path roll = negativeRoll("rollo", 1, 900, 600);
    const fs::path inside = fs::path(std::getenv("HOME")) / "Exportadas";
    const fs::path outside = work_ / "fuera";
    fs::create_directories(inside);
    fs::create_directories(outside);
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en"})");
    // Every panel of this run answers the folder outside the rule.
    ::setenv("ORV_TEST_PANEL_ANSWER", outside.c_str(), 1);
    ::setenv("LANGUAGE", "en", 1);

    std::string driver = R"JS(
  await importRoll(@ROLL@, 1);
  click(document.querySelector('#grid .thumb'));
  $('export').click();
  await until(() => !$('exportSheet').hidden, 'the export sheet');
  const field = $('exportDir');
  const type = (text) => { field.value = text; field.dispatchEvent(new Event('input', { bubbles: true })); };
  const last = async () => (await orvAction('lastExportFolder')).path;

  type(@OUTSIDE@);
  await until(() => !$('exportFolderRefused').hidden, 'the refusal');
  await result('typedOutside=' + $('exportGo').disabled + '|' + $('exportFolderRefused').textContent);
  await result('rule=' + $('exportFolderRule').textContent);
  await fileAppears(@GO@);  // the test has looked at the sheet
  $('exportForm').requestSubmit();  // Enter pressed anyway
  await sleep(1000);
  await result('submitted=' + JSON.stringify($('exportResult').textContent) + '|' + (await last()));

  type(@INSIDE@);
  await until(() => !$('exportGo').disabled, 'Export to be offered');
  await result('typedInside=' + $('exportFolderRefused').hidden);
  $('exportGo').click();
  await until(() => $('exportResult').textContent.includes(@INSIDE@), 'the export', 120000);
  await result('exported=' + $('exportResult').className + '|' + (await last()));

  $('exportChoose').click();
  await until(() => field.value === @OUTSIDE@ && !$('exportFolderRefused').hidden, 'the chosen folder refused');
  await result('chosenOutside=' + $('exportGo').disabled + '|' + (await last()));

  const p = page.store.get().photos[0];
  const said = async (name, params) => {
    try { return JSON.stringify(await orvAction(name, params)); } catch (e) { return 'error:' + e.message; }
  };
  await result('panelExport=' + await said('exportPhoto', { path: p.path, targetDir: '' }));
  await result('panelContact=' + await said('hojaContactos', { photoIds: [p.id] }));
  await result('panelStrip=' + await said('hojaTiras', { photoIds: [p.id] }));
  await result('panelCurtain=' + await said('exportCurtain', { photoId: p.id }));
  await result('lastAtEnd=' + (await last()));
)JS";
    replaceAll(driver, "@OUTSIDE@", "'" + outside.string() + "'");
    replaceAll(driver, "@INSIDE@", "'" + inside.string() + "'");
    const fs::path go = work_ / "go.png";
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    const pid_t app = startPage(driver);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    ::unsetenv("LANGUAGE");
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("rule", 180s)) << log();
    std::this_thread::sleep_for(2s);  // the window painted, for the eye
    screenshot("export-folder-refused");
    answer(go);
    ASSERT_TRUE(waitForResult("lastAtEnd", 300s)) << log();
    EXPECT_EQ(finish(app), 0);

    const std::string refusedWords = "Exports cannot go to this folder.";
    EXPECT_EQ(reported("typedOutside"), "true|" + refusedWords);
    EXPECT_NE(reported("rule").find("inside your home folder"), std::string::npos) << reported("rule");
    EXPECT_EQ(reported("submitted"), "\"\"|");  // nothing ran, nothing remembered
    EXPECT_EQ(reported("typedInside"), "true");
    EXPECT_EQ(reported("exported"), "|" + inside.string());
    EXPECT_EQ(reported("chosenOutside"), "true|" + inside.string());
    const std::string rule =
        "error:Exports may only go to your home folder (or inside it) and to disks under /media, /run/media or /mnt.";
    for (const char* name : {"panelExport", "panelContact", "panelStrip", "panelCurtain"})
        EXPECT_EQ(reported(name), rule) << name;
    EXPECT_EQ(reported("lastAtEnd"), inside.string());

    // Nothing reached the refused folder or its parent; the exported photo is
    // shared like any picture the user saves.
    EXPECT_TRUE(fs::is_empty(outside));
    for (const auto& e : fs::directory_iterator(work_))
        EXPECT_NE(e.path().extension(), ".jpg") << e.path();
    int files = 0;
    for (const auto& e : fs::directory_iterator(inside)) {
        ++files;
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << e.path();
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(pageErrors(), "");
}

// The last export folder lies on a share that stops answering before the
// sheet is first opened (as after a relaunch): the sheet shows that folder
// and says its disk does not answer, as it says of another folder there
// typed in it or in the batch panel, in both languages; once the share
// answers, the same folder is offered again.
TEST_F(PageRun, ExportFolderOnASilentShareIsSaidToBeOnADiskThatDoesNotAnswer) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas");
    fs::create_directories(nas.backing() / "salida");
    fs::create_directories(nas.backing() / "otra");
    const fs::path remembered = nas.mountPoint() / "salida", other = nas.mountPoint() / "otra";
    const fs::path roll = negativeRoll("rollo", 1, 900, 600);
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en","orv_export_dir":")" + remembered.string() + R"("})");
    ::setenv("LANGUAGE", "en", 1);

    std::string driver = R"JS(
  await importRoll(@ROLL@, 1);
  click(document.querySelector('#grid .thumb'));
  await result('imported=1');
  await fileAppears(@GO1@);  // the share has stopped
  const field = $('exportDir'), refused = $('exportFolderRefused');
  const type = (el, text) => { el.value = text; el.dispatchEvent(new Event('input', { bubbles: true })); };
  $('export').click();
  await until(() => !$('exportSheet').hidden && !refused.hidden, 'the remembered folder refused');
  await result('remembered=' + field.value + '|' + refused.textContent + '|' + $('exportGo').disabled);
  await fileAppears(@GO2@);
  type(field, @OTHER@);
  await until(() => refused.hidden, 'the check of the typed folder');
  await until(() => !refused.hidden, 'the typed folder refused');
  await result('typed=' + refused.textContent + '|' + $('exportGo').disabled);
  key('Escape');
  const panel = document.querySelector('details.panel[data-panel="batch-export"]');
  panel.open = true;
  const target = panel.querySelector('[name="targetDir"]');
  const batchRefused = panel.querySelector('.export-folder-refused');
  type(target, @REMEMBERED@);
  await until(() => !batchRefused.hidden, 'the batch folder refused');
  batchRefused.scrollIntoView({ block: 'center' });
  await result('batch=' + batchRefused.textContent + '|' + panel.querySelector('[name="export"]').disabled);
  await fileAppears(@GO3@);
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  $('export').click();
  await until(() => !$('exportSheet').hidden && !refused.hidden && refused.textContent.includes('no responde'),
              'the Spanish words');
  await result('spanish=' + field.value + '|' + refused.textContent);
  await fileAppears(@GO4@);  // the share answers again
  type(field, @REMEMBERED@);
  await until(() => !$('exportGo').disabled, 'the folder offered again');
  await result('answered=' + refused.hidden);
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@OTHER@", "'" + other.string() + "'");
    replaceAll(driver, "@REMEMBERED@", "'" + remembered.string() + "'");
    const auto exit = runLooking(driver,
                                 {{"imported", "", 180s, [&] { nas.stall(StallingVolume::Stall::files); }},
                                  {"remembered", "export-sheet-silent-share-en"},
                                  {"batch", "batch-panel-silent-share-en"},
                                  {"spanish", "export-sheet-silent-share-es", 120s, [&] { nas.release(); }}},
                                 "answered");
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    const std::string silent = "That folder is on a disk that does not answer: wait until it answers, or choose another folder.";
    EXPECT_EQ(reported("remembered"), remembered.string() + "|" + silent + "|true");
    EXPECT_EQ(reported("typed"), silent + "|true");
    EXPECT_EQ(reported("batch"), silent + "|true");
    EXPECT_EQ(reported("spanish"), other.string() + "|" +
                                       "Esa carpeta está en un disco que no responde: espera a que responda o elige otra carpeta.");
    EXPECT_EQ(reported("answered"), "true");
    EXPECT_TRUE(fs::is_empty(nas.backing() / "salida"));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
