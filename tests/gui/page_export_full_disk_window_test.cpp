// A disk too small for the export, in the real page, in both languages: the
// export sheet says the disk is full in the words of the page's language,
// as the batch panel does for its own export, and nothing is left on the
// disk under any name or beside it.
#include "tests/gui/PageRun.h"
#include "tests/support/FullVolume.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, AFullDiskIsSaidInThePagesLanguage) {
    const fs::path roll = negativeRoll("rollo", 1, 900, 600);
    const fs::path small = fs::path(std::getenv("HOME")) / "Lleno";
    // The folder lies inside the home, which the export folder rule admits, so Export is offered
    // and the export reaches the small disk.
    ORV_FULL_VOLUME(full, small);

    // The page starts in Spanish, so the first fullDisk('es') finds the language already set and
    // clicks no switch.
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"es"})");
    // Each helper empties the result or status text before Export is clicked. The wait that
    // follows can then be met only by this export's answer and not by the previous one's. TIFF is
    // chosen in the sheet and in the batch alike.
    std::string driver = R"JS(
  await importRoll(@ROLL@, 1);
  click(document.querySelector('#grid .thumb'));
  const set = (root, name, value) => {
    const c = root.querySelector('[name="' + name + '"]');
    c.value = value;
    c.dispatchEvent(new Event('input', { bubbles: true }));
    c.dispatchEvent(new Event('change', { bubbles: true }));
  };
  async function fullDisk(lang) {
    if (document.documentElement.lang !== lang) $('lang').click();
    await until(() => document.documentElement.lang === lang, 'the language');
    $('export').click();
    await until(() => !$('exportSheet').hidden, 'the export sheet');
    const form = $('exportForm');
    set(form, 'format', 'tiff');
    const field = $('exportDir');
    field.value = @SMALL@;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await until(() => !$('exportGo').disabled, 'Export to be offered');
    $('exportResult').textContent = '';
    $('exportResult').className = '';
    $('exportGo').click();
    await until(() => $('exportResult').className === 'err', 'the export', 120000);
    return $('exportResult').textContent.trim();
  }
  async function fullDiskBatch() {
    $('exportCancel').click();
    const panel = await until(() => document.querySelector('details.panel[data-panel="batch-export"]'), 'the panel');
    panel.open = true;
    const status = panel.querySelector('[role="status"]');
    set(panel, 'targetDir', @SMALL@);
    set(panel, 'format', 'tiff');
    const go = panel.querySelector('[name="export"]');
    await until(() => !go.disabled, 'Export to be offered');
    status.textContent = '';
    go.click();
    await until(() => status.textContent !== '', 'the batch', 120000);
    return status.textContent;
  }
  await result('sheet-es=' + await fullDisk('es'));
  await fileAppears(@GO1@);
  await result('batch-es=' + await fullDiskBatch());
  await result('sheet-en=' + await fullDisk('en'));
  await fileAppears(@GO2@);
  await result('batch-en=' + await fullDiskBatch());
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@SMALL@", "'" + small.string() + "'");
    // Screenshots are taken when the two sheet results arrive; the run ends at 'batch-en'.
    const auto exit = runLooking(driver, {{"sheet-es", "export-full-disk-es"}, {"sheet-en", "export-full-disk-en"}},
                                 "batch-en");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);
    // neg1.tif is the negative negativeRoll wrote. The sheet's words are checked whole, the
    // batch's only for the disk-full words.
    EXPECT_EQ(reported("sheet-es"), "neg1.tif: No se pudo exportar: Disco lleno");
    EXPECT_EQ(reported("sheet-en"), "neg1.tif: Could not export: Disk full");
    EXPECT_NE(reported("batch-es").find("Disco lleno"), std::string::npos) << reported("batch-es");
    EXPECT_NE(reported("batch-en").find("Disk full"), std::string::npos) << reported("batch-en");
    // No file written to the small disk, under any name, is left after the failures.
    EXPECT_TRUE(fs::is_empty(small));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
