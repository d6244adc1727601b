// The layouts panel in the real page: the menu's "Doble exposición…" shows a
// live preview of the two selected photos and adds the result to the
// catalog; the curtain is saved where the panel answers; the menu's "Hoja de
// contactos" previews the selection and the sheet is saved. Each part says
// its answer right under the button that asked, and the contact sheet shows
// it is being composed until it answers.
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
  await until(() => q('.sheets-curtain-status').textContent.includes('composicion.jpg'), 'the curtain', 60000);
  await result('curtain=' + q('.sheets-curtain-status').textContent);

  page.store.setSelection([ids[0], ids[1]]);
  window.abrirHojaContactos();
  const sheet = q('.sheets-contact-img');
  await until(() => (sheet.getAttribute('src') || '').startsWith('data:image/jpeg;base64,') && sheet.naturalWidth > 0, 'the sheet preview', 60000);
  await result('sheet=' + sheet.naturalWidth);
  q('.sheets-anchoPx').value = '900';
  click(q('.sheets-contact-save'));
  await until(() => q('.sheets-contact-status').textContent.includes('×'), 'the saved sheet', 60000);
  await result('saved=' + q('.sheets-contact-status').textContent.split('(')[1]);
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

// Every part of the panel refused (a save outside the folders exports may
// write to, or a double exposure of one photo): the words are found by their
// text anywhere in the panel and must stand right under the button pressed,
// where the photographer is looking. While the contact sheet is composed its
// buttons wait and a busy bar shows; a second click sends nothing.
TEST_F(PageRun, LayoutsSayEachAnswerBesideItsButton) {
    const fs::path roll = negativeRoll("Carrete 8", 3, 300, 200);
    const fs::path outside = home_.root() / "outside";
    fs::create_directories(outside);
    ::setenv("ORV_TEST_PANEL_ANSWER", (outside / "hoja.jpg").c_str(), 1);

    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = panelBody('sheets');
  panel.parentElement.open = true;
  const q = (sel) => panel.querySelector(sel);
  const ids = page.store.get().photos.map((p) => p.id);
  page.store.setSelection(ids);
  const sent = [];
  const handler = window.webkit.messageHandlers.orv;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (msg) => {
    if (msg && msg.action === 'hojaContactos') sent.push(msg.action);
    return post(msg);
  };
  // The panel's line that says `text`, and how far below the bottom of
  // `button` it starts (in CSS pixels), or none.
  const said = (text) => [...panel.querySelectorAll('[role="status"]')].find((s) => s.textContent.includes(text));
  const beside = async (button, text, what) => {
    const line = await until(() => said(text), what, 120000);
    line.scrollIntoView({ block: 'nearest' });
    button.scrollIntoView({ block: 'nearest' });
    const gap = line.getBoundingClientRect().top - button.getBoundingClientRect().bottom;
    return gap >= 0 && gap < 24 ? 'beside' : 'away ' + Math.round(gap);
  };

  // The contact sheet: busy at once, one request however often it is clicked.
  const save = q('.sheets-contact-save'), preview = q('.sheets-contact-preview');
  click(save);
  const busy = q('.sheets-contact-busy');
  const during = [save.disabled, preview.disabled, !!busy && !busy.hidden && busy.getBoundingClientRect().width > 0,
                  !!said('Composing the contact sheet')].join(' ');
  click(save);
  click(preview);
  const contact = await beside(save, 'Could not', 'the refused contact sheet');
  await result('contact=' + during + '|' + sent.length + '|' + contact + '|' + [save.disabled, preview.disabled,
               !busy || busy.hidden].join(' '));

  const clear = () => { for (const s of panel.querySelectorAll('[role="status"]')) s.textContent = ''; };
  // The strip sheet, below its own button.
  clear();
  click(q('.sheets-strips-save'));
  await result('strips=' + await beside(q('.sheets-strips-save'), 'Could not', 'the refused strip sheet'));
  // The curtain, below its own button.
  clear();
  click(q('.sheets-curtain-save'));
  await result('curtain=' + await beside(q('.sheets-curtain-save'), 'Could not', 'the refused curtain'));
  // A double exposure needs two photos.
  clear();
  page.store.setSelection([ids[0]]);
  window.doubleExposeSelected();
  await result('double=' + await beside(q('.sheets-double-save'), 'Choose two photos', 'the double exposure'));
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("double", 240s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");

    EXPECT_EQ(reported("contact"), "true true true true|1|beside|false false true");
    EXPECT_EQ(reported("strips"), "beside");
    EXPECT_EQ(reported("curtain"), "beside");
    EXPECT_EQ(reported("double"), "beside");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
