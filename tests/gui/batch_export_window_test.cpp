// The "Exportar selección" panel of the real page: two imported photos
// selected with the mouse, the conflict list before the export, a numbered
// export with its progress bar, copies of the originals, and a typed folder
// outside the export rule refused under its field before anything is written.
// A failure the host has no words for is said in the page's language.
#include "tests/gui/PageRun.h"

#include "tests/support/fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, BatchExportPanelExportsAndCopiesTheSelection) {
    const fs::path roll = work_ / "rollo";
    fs::create_directories(roll);
    for (const char* name : {"a.png", "b.png"}) orv::test::writePng(roll / name, orv::test::gradientImage(96, 64));
    // Exports may only go inside the home folder.
    const fs::path out = home_.root() / "home" / "salida";
    fs::create_directories(out);
    orv::test::writeBytes(out / "Roll-001.jpg", {'x'});
    const fs::path shot = work_ / "shot.png";
    const std::string driver = "const ROLL = '" + roll.string() + "', OUT = '" + out.string() + "', SHOT = '" +
                               shot.string() + "';\n" + R"JS(
  await until(() => page.store.get().loaded, 'the first listing');
  window._orvHandleDrop([ROLL]);
  await catalogHas(2);
  const cells = () => [...document.querySelectorAll('#grid .thumb')];
  await until(() => cells().length === 2, 'two cells');
  click(cells()[0]);
  click(cells()[1], { shiftKey: true });
  const panel = await until(() => document.querySelector('details.panel[data-panel="batch-export"]'), 'the panel');
  await result('title=' + panel.querySelector('summary').textContent);
  const field = (name) => panel.querySelector('[name="' + name + '"]');
  field('nameMode').value = 'custom';
  field('namePrefix').value = 'Roll';
  field('targetDir').value = OUT;
  field('check').click();
  await until(() => panel.querySelectorAll('.orv-export-conflicts li').length === 2, 'the conflict list');
  await result('conflicts=' + [...panel.querySelectorAll('.orv-export-conflicts li')].slice(1).map((li) => li.textContent).join(','));
  field('overwriteMode').value = 'skip';
  field('export').click();
  const status = panel.querySelector('[role="status"]');
  await until(() => status.textContent.includes('/2'), 'the export');
  const bar = panel.querySelector('progress');
  await result('exported=' + status.textContent + ' bar=' + bar.value + '/' + bar.max);
  // The outcome is said right under the button that asked, above the bar.
  await result('below=' + Math.round(status.getBoundingClientRect().top - field('export').getBoundingClientRect().bottom) +
               ' barBelow=' + (bar.getBoundingClientRect().top >= status.getBoundingClientRect().bottom));
  panel.open = true;
  status.scrollIntoView({ block: 'center' });
  await fileAppears(SHOT);
  status.textContent = '';
  field('copy').click();
  await until(() => status.textContent.includes('/2'), 'the copies');
  await result('copied=' + status.textContent);
  // The roll's own folder lies outside the home: refused as it is typed.
  const refusal = panel.querySelector('.export-folder-refused');
  const type = (text) => { field('targetDir').value = text; field('targetDir').dispatchEvent(new Event('input')); };
  type(ROLL);
  await until(() => !refusal.hidden, 'the refusal');
  status.textContent = '';
  field('export').click();
  field('copy').click();
  await result('refused=' + refusal.textContent + ' | ' + panel.querySelector('.export-folder-rule').textContent +
               ' | export ' + field('export').disabled + ' copy ' + field('copy').disabled +
               ' invalid ' + field('targetDir').getAttribute('aria-invalid') + ' status "' + status.textContent + '"');
  type(OUT);
  await until(() => refusal.hidden && !field('export').disabled, 'the allowed folder again');
  await result('allowedAgain=' + field('copy').disabled + ' ' + field('targetDir').getAttribute('aria-invalid'));
)JS";
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("below", 180s)) << log();
    std::this_thread::sleep_for(500ms);  // the window shows the scroll a moment later
    screenshot("BatchExportLineUnderItsButton");
    answer(shot);
    ASSERT_TRUE(waitForResult("allowedAgain", 180s)) << log();
    EXPECT_EQ(finish(app), 0);

    EXPECT_EQ(reported("title"), "Export selection");  // the test's window speaks English
    EXPECT_EQ(reported("conflicts"), "Roll-001.jpg");
    // The existing Roll-001 is skipped (its number used up), Roll-002 written.
    EXPECT_EQ(reported("exported"), "Exported: 1/2 · 1 skipped → " + out.string() + " bar=1/2");
    EXPECT_EQ(reported("copied"), "Exported: 2/2 → " + out.string());
    const std::string below = reported("below");
    EXPECT_LE(number(below), 12) << below;
    EXPECT_NE(below.find("barBelow=true"), std::string::npos) << below;
    EXPECT_TRUE(fs::exists(out / "Roll-002.jpg"));
    // The copies follow the same naming, with the originals' extension.
    EXPECT_EQ(orv::test::readBytes(out / "Roll-001.png"), orv::test::readBytes(roll / "a.png"));
    EXPECT_TRUE(fs::exists(out / "Roll-002.png"));
    EXPECT_EQ(orv::test::readBytes(out / "Roll-001.jpg"), (std::vector<std::uint8_t>{'x'}));
    // The refused folder: said in words with the rule, both buttons greyed,
    // and nothing written there; the allowed folder lifts the refusal.
    EXPECT_EQ(reported("refused"),
              "Exports cannot go to this folder. | Exports go to a folder that already exists inside your home "
              "folder, or on a disk under /media, /run/media or /mnt. | export true copy true invalid true status \"\"");
    EXPECT_EQ(std::distance(fs::directory_iterator(roll), fs::directory_iterator()), 2);
    EXPECT_EQ(reported("allowedAgain"), "false false");
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(PageRun, AFailureWithoutWordsOfItsOwnIsSaidInThePagesLanguage) {
    const fs::path roll = work_ / "rollo";
    fs::create_directories(roll);
    orv::test::writePng(roll / "a.png", orv::test::gradientImage(96, 64));
    // A folder where the export's file would go: the system's refusal
    // ("rename: Is a directory") has no words of the panel's own.
    const fs::path out = home_.root() / "home" / "salida";
    fs::create_directories(out / "a.jpg");
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"es"})");
    ::setenv("LANGUAGE", "es", 1);
    const std::string driver = "const ROLL = '" + roll.string() + "', OUT = '" + out.string() + "';\n" + R"JS(
  await importRoll(ROLL, 1);
  const cells = () => [...document.querySelectorAll('#grid .thumb')];
  await until(() => cells().length === 1, 'one cell');
  click(cells()[0]);
  const panel = await until(() => document.querySelector('details.panel[data-panel="batch-export"]'), 'the panel');
  const field = (name) => panel.querySelector('[name="' + name + '"]');
  field('targetDir').value = OUT;
  field('targetDir').dispatchEvent(new Event('input'));
  await until(() => !field('export').disabled, 'the folder allowed');
  field('overwriteMode').value = 'overwrite';
  field('export').click();
  const status = panel.querySelector('[role="status"]');
  await until(() => status.textContent.includes('/1'), 'the export');
  status.scrollIntoView({ block: 'center' });
  await result('said=' + status.textContent);
  await fileAppears(@GO1@);
)JS";
    const auto exit = runLooking(driver, {{"said", "BatchExportFailureInThePagesWords", 180s}}, "said");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);
    // The system's own message follows the session's locale.
    const std::string said = reported("said");
    EXPECT_EQ(said.rfind("Exportadas: 0/1 · 1 fallidas · Alguna foto no se pudo exportar (rename: ", 0), 0u) << said;
    EXPECT_TRUE(said.ends_with(") → " + out.string())) << said;
    EXPECT_TRUE(fs::is_directory(out / "a.jpg"));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
