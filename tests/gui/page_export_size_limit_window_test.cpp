// A JPEG size limit no quality can meet (1 KB for a 900 px photo), in the
// real page: the export sheet and the batch panel still write the file, and
// say in words that the limit could not be met and the size written.
#include "tests/gui/PageRun.h"


namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A byte count as the English page writes it: 134,842.
std::string grouped(std::uintmax_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Puts a comma before digit i when the digits left from i are a multiple of three, and
        // never before the first: 134842 has six digits, so only i = 3 qualifies and the result is
        // 134,842, while 999 stays 999.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// One 900 × 600 negative is exported twice with a 1 KB JPEG limit, through the sheet into Hoja and
// through the batch panel into Lote, so each directory should end up holding exactly one file.
TEST_F(PageRun, ASizeLimitNoQualityMeetsIsSaidWithTheSizeWritten) {
    const fs::path roll = negativeRoll("rollo", 1, 900, 600);
    const fs::path sheetOut = fs::path(std::getenv("HOME")) / "Hoja";
    const fs::path batchOut = fs::path(std::getenv("HOME")) / "Lote";
    fs::create_directories(sheetOut);
    fs::create_directories(batchOut);
    // English is set so the result text and the comma grouping match the expected strings below.
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en"})");

    // The @ROLL@, @SHEET@, @BATCH@ and @GO@ placeholders are swapped for quoted paths before
    // start; the batch status is emptied before the click so the wait for KB cannot match earlier
    // text.
    std::string driver = R"JS(
  await importRoll(@ROLL@, 1);
  click(document.querySelector('#grid .thumb'));
  const set = (root, name, value) => {
    const c = root.querySelector('[name="' + name + '"]');
    c.value = value;
    c.dispatchEvent(new Event('input', { bubbles: true }));
    c.dispatchEvent(new Event('change', { bubbles: true }));
  };
  $('export').click();
  await until(() => !$('exportSheet').hidden, 'the export sheet');
  const form = $('exportForm');
  set(form, 'format', 'jpeg');
  set(form, 'fileSizeLimitKB', '1');
  const field = $('exportDir');
  field.value = @SHEET@;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await until(() => !$('exportGo').disabled, 'Export to be offered');
  $('exportGo').click();
  await until(() => $('exportResult').textContent.includes('KB'), 'the export', 120000);
  await result('sheet=' + $('exportResult').className + '|' + $('exportResult').textContent.replace(/\n/g, '¶'));
  await fileAppears(@GO@);  // the test has looked at the sheet
  $('exportCancel').click();

  const panel = await until(() => document.querySelector('details.panel[data-panel="batch-export"]'), 'the panel');
  panel.open = true;
  const status = panel.querySelector('[role="status"]');
  set(panel, 'targetDir', @BATCH@);
  set(panel, 'format', 'jpeg');
  set(panel, 'fileSizeLimitKB', '1');
  const go = panel.querySelector('[name="export"]');
  await until(() => !go.disabled, 'Export to be offered');
  status.textContent = '';
  go.click();
  await until(() => status.textContent.includes('KB'), 'the batch', 120000);
  await result('batch=' + status.textContent);
)JS";
    const fs::path go = work_ / "go.png";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@SHEET@", "'" + sheetOut.string() + "'");
    replaceAll(driver, "@BATCH@", "'" + batchOut.string() + "'");
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // The script holds at fileAppears until answer(go), so the screenshot catches the sheet with
    // its result; answering first would let it cancel the sheet and move on to the batch panel.
    ASSERT_TRUE(waitForResult("sheet", 240s)) << log();
    std::this_thread::sleep_for(2s);  // the window painted, for the eye
    screenshot("export-size-limit-missed");
    answer(go);
    ASSERT_TRUE(waitForResult("batch", 240s)) << log();
    EXPECT_EQ(finish(app), 0);

    // Lists every entry, not only images, so the count checks below also catch a stray extra file.
    const auto only = [](const fs::path& dir) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
        return files;
    };
    const auto sheetFiles = only(sheetOut), batchFiles = only(batchOut);
    ASSERT_EQ(sheetFiles.size(), 1u);
    ASSERT_EQ(batchFiles.size(), 1u);
    const auto sheetBytes = fs::file_size(sheetFiles[0]), batchBytes = fs::file_size(batchFiles[0]);
    // Above 1024 bytes shows the limit was really missed and the file was still written.
    EXPECT_GT(sheetBytes, 1024u);
    EXPECT_EQ(reported("sheet"), "err|Exported:¶" + sheetFiles[0].string() + " — the 1 KB limit could not be met: " +
                                     grouped(sheetBytes) + " bytes written");
    const std::string batch = reported("batch");
    // Only searched for, because the batch status may say more around this phrase.
    EXPECT_NE(batch.find("1 could not meet the 1 KB limit (the largest is " + grouped(batchBytes) + " bytes)"),
              std::string::npos)
        << batch;
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
