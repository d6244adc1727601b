// The layouts panel in the real page: the menu's "Doble exposición…" shows a
// live preview of the two selected photos and adds the result to the
// catalog; the curtain is saved where the panel answers; the menu's "Hoja de
// contactos" previews the selection and the sheet is saved.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, SheetsPanelCurtainDoubleExposureAndContactSheet) {
    const fs::path roll = negativeRoll("Carrete 5", 3, 300, 200);
    // Inside the home: layouts are saved only where exports may write.
    const fs::path target = fs::path(std::getenv("HOME")) / "composicion.jpg";
    ::setenv("ORV_TEST_PANEL_ANSWER", target.c_str(), 1);

    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = document.querySelector('#libraryPanels details[data-panel="sheets"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  const ids = page.store.get().photos.map((p) => p.id);
  page.store.setSelection([ids[0], ids[1]]);

  window.doubleExposeSelected();
  const img = q('.sheets-double-preview');
  await until(() => (img.getAttribute('src') || '').startsWith('data:image/jpeg;base64,'), 'the double preview', 60000);
  const first = img.getAttribute('src');
  q('.sheets-mezcla').value = '40';
  q('.sheets-mezcla').dispatchEvent(new Event('input', { bubbles: true }));
  await until(() => img.getAttribute('src') !== first, 'the preview at another strength', 60000);
  await result('double=' + panel.closest('details').open);
  click(q('.sheets-double-save'));
  await until(() => page.store.get().photos.length === 4, 'the new photo', 60000);
  const added = page.store.get().photos.find((p) => !ids.includes(p.id));
  await result('added=' + added.filename);

  page.store.setSelection([ids[2]]);
  click(q('.sheets-curtain-save'));
  await until(() => q('.sheets-status').textContent.includes('composicion.jpg'), 'the curtain', 60000);
  await result('curtain=' + q('.sheets-status').textContent);

  page.store.setSelection([ids[0], ids[1]]);
  window.abrirHojaContactos();
  const sheet = q('.sheets-contact-img');
  await until(() => (sheet.getAttribute('src') || '').startsWith('data:image/jpeg;base64,') && sheet.naturalWidth > 0, 'the sheet preview', 60000);
  await result('sheet=' + sheet.naturalWidth);
  q('.sheets-anchoPx').value = '900';
  click(q('.sheets-contact-save'));
  await until(() => q('.sheets-status').textContent.includes('×'), 'the saved sheet', 60000);
  await result('saved=' + q('.sheets-status').textContent.split('(')[1]);
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("saved", 240s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");

    EXPECT_EQ(reported("double"), "true");
    EXPECT_EQ(reported("added"), "Doble expo \u00b7 neg1 + neg2.jpg");
    EXPECT_NE(reported("curtain").find(target.string()), std::string::npos) << reported("curtain");
    EXPECT_EQ(reported("sheet"), "1100");
    EXPECT_EQ(reported("saved"), "900 \u00d7 151)");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
