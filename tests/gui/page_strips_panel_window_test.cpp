// The strip sheet from the layouts panel in the real page: the selection is
// saved where the panel answers and the size of the sheet is shown; marks
// ticked for one photo reach the sheet over that photo's frame only.
#include "tests/gui/PageRun.h"

#include "imaging/codec/Decode.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page on a generated roll of three with the save panel answering
// `target`: `body` runs with the roll imported and `q` finding the layouts
// panel's controls, then the strip sheet is saved and its size reported.
class StripPanelRun : public PageRun {
protected:
    void saveStripSheet(const std::string& rollName, const fs::path& target, const std::string& body) {
        const fs::path roll = negativeRoll(rollName, 3, 300, 200);
        ::setenv("ORV_TEST_PANEL_ANSWER", target.c_str(), 1);
        std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = document.querySelector('#libraryPanels details[data-panel="sheets"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  const status = q('.sheets-status');
  const photos = page.store.get().photos;
  const ids = photos.map((p) => p.id);
@BODY@
  q('.strips-anchoPx').value = '1200';
  click(q('.sheets-strips-save'));
  await until(() => status.textContent.includes('×'), 'the saved strip sheet', 120000);
  await result('saved=' + status.textContent.split('(')[1]);
)JS";
        replaceAll(driver, "@BODY@", body);
        replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
        pid_t app = startPage(driver);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitForResult("saved", 240s)) << log();
        EXPECT_EQ(finish(app), 0);
        ::unsetenv("ORV_TEST_PANEL_ANSWER");
        EXPECT_EQ(reported("saved"), "1200 \u00d7 1292)");
        EXPECT_EQ(pageErrors(), "");
    }
};

TEST_F(StripPanelRun, SheetsPanelStripSheet) {
    const fs::path target = fs::path(std::getenv("HOME")) / "tiras.jpg";  // where exports may write
    saveStripSheet("Carrete 6", target, R"JS(
  page.store.setSelection(ids);
  q('.strips-titulo').value = 'Carrete seis';
  q('.strips-papelClaro').checked = true;
)JS");
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(StripPanelRun, SheetsPanelStripSheetMarks) {
    const fs::path target = fs::path(std::getenv("HOME")) / "marcas.jpg";  // where exports may write
    saveStripSheet("Carrete 7", target, R"JS(
  // The panel works on the photo the selection started from: the second.
  page.store.setSelection(ids, ids[1]);
  await until(() => q('.strips-marks-photo').textContent.includes(photos[1].filename), 'the second photo');
  click(q('.strips-mark-dot'));
  const dotColour = q('.strips-mark-dot-colour');
  dotColour.value = 'a';
  dotColour.dispatchEvent(new Event('change'));
  click(q('.strips-mark-ring'));
  click(q('.strips-mark-cross'));  // the cross takes the ring's place
  await result('ring=' + q('.strips-mark-ring').checked + ' cross=' + q('.strips-mark-cross').checked);
  await result('count=' + q('.strips-marks-count').textContent);
)JS");
    EXPECT_EQ(reported("ring"), "false cross=true");
    EXPECT_EQ(reported("count"), "1 photo(s) marked");

    orv::imaging::DecodeOptions o;
    o.color = orv::imaging::DecodeOptions::Color::AsStored;
    const auto sheet = orv::imaging::decodeFile(target, o);
    ASSERT_TRUE(sheet);
    // Six frames a strip at 1200 px: 1026.33 units wide; frame k's window
    // starts 42.33 + 158.33 k units from the left, 118.92 from the top.
    const double s = 1200 / (6 * 150 + 7 * 8.333333333333332 + 68);
    auto amberInDotBox = [&](int k) {
        const double fx = 34 + 8.333333333333332 + k * (150 + 8.333333333333332), fy = 96 + 22.916666666666664;
        int n = 0;
        for (double ux = fx + 0.80 * 150; ux < fx + 0.88 * 150; ux += 0.5)
            for (double uy = fy + 0.12 * 100; uy < fy + 0.20 * 100; uy += 0.5) {
                const float* p = sheet->image.row(int(uy * s)) + 4 * int(ux * s);
                n += p[0] > 0.6f && p[1] > 0.4f && p[2] < 0.4f;
            }
        return n;
    };
    EXPECT_GT(amberInDotBox(1), 40);
    EXPECT_LT(amberInDotBox(0), 5);
    EXPECT_LT(amberInDotBox(2), 5);
}

}  // namespace
