// The strip sheet from the layouts panel in the real page: the selection is
// saved where the panel answers and the size of the sheet is shown.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, SheetsPanelStripSheet) {
    const fs::path roll = negativeRoll("Carrete 6", 3, 300, 200);
    const fs::path target = work_ / "tiras.jpg";
    ::setenv("ORV_TEST_PANEL_ANSWER", target.c_str(), 1);

    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = document.querySelector('#libraryPanels details[data-panel="sheets"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  const status = q('.sheets-status');
  page.store.setSelection(page.store.get().photos.map((p) => p.id));
  q('.strips-titulo').value = 'Carrete seis';
  q('.strips-anchoPx').value = '1200';
  q('.strips-papelClaro').checked = true;
  click(q('.sheets-strips-save'));
  await until(() => status.textContent.includes('×'), 'the saved strip sheet', 120000);
  await result('saved=' + status.textContent.split('(')[1]);
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("saved", 240s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");

    EXPECT_EQ(reported("saved"), "1200 \u00d7 1292)");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
