// A contact sheet of photos whose share has stopped answering: the Layouts
// panel says under its buttons, in the page's language, that a photo's disk
// does not answer, its busy bar goes and its buttons come back, instead of
// "Composing the contact sheet…" without end; once the share answers, the
// same button composes the sheet. The share stops before the sheet is asked
// for, or at the very moment its photo's file is first opened, on a plain
// share and on one stacked on a stopped share, which has taken the read.
#include "tests/gui/SilentShareRoll.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SheetsSilentShare : public PageRun, public ::testing::WithParamInterface<ShareMoment> {};

TEST_P(SheetsSilentShare, AContactSheetOfASilentShareSaysItsDiskDoesNotAnswerAndGivesItsButtonsBack) {
    const ShareMoment m = GetParam();
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas", m.kind);
    const fs::path roll = englishRollOnShare(nas, {"neg1.tif", "neg2.tif"}, 600, 400);

    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 2);
  const sheetPart = () => panelBody('sheets');
  const q = (sel) => sheetPart().querySelector(sel);
  page.store.setSelection(page.store.get().photos.map((p) => p.id));
  await result('imported=2');
  await fileAppears(@GO1@);  // the share has stopped, or stops at the sheet's first read
  const asked = Date.now();
  window.abrirHojaContactos();
  await until(() => q('.sheets-contact-status').textContent.includes('not answer'), 'the words', 120000);
  await result('waited=' + (Date.now() - asked));
  const state = () => q('.sheets-contact-status').textContent + '|' + q('.sheets-contact-busy').hidden + '|' +
    q('.sheets-contact-preview').disabled + '|' + q('.sheets-contact-save').disabled;
  await result('english=' + state());
  await fileAppears(@GO2@);
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  await until(() => q('.sheets-contact-preview') && q('.sheets-contact-preview').textContent === 'Vista previa', 'the Spanish panel');
  click(q('.sheets-contact-preview'));
  await until(() => q('.sheets-contact-status').textContent.includes('no responde'), 'the Spanish words', 120000);
  await result('spanish=' + state());
  await fileAppears(@GO3@);  // the share answers again
  const img = q('.sheets-contact-img');
  for (let tries = 0; !(img.getAttribute('src') || '').startsWith('data:image/jpeg;base64,') && tries < 20; tries++) {
    click(q('.sheets-contact-preview'));
    await until(() => !q('.sheets-contact-preview').disabled, 'the answer');
    if (!(img.getAttribute('src') || '').startsWith('data:')) await sleep(500);
  }
  await result('composed=' + (img.getAttribute('src') || '').startsWith('data:image/jpeg;base64,') + '|' +
    q('.sheets-contact-status').textContent);
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    int held = 0;
    const auto stop = [&] { stopAt(nas, m, "neg1.tif"); };
    const std::string shot = std::string("sheets-silent-share-") + m.name;
    const auto exit = runLooking(driver,
                                 {{"imported", "", 240s, stop},
                                  {"english", shot + "-en", 120s, [&] { held = nas.held(); }},
                                  {"spanish", shot + "-es", 120s, [&] { nas.release(); }}},
                                 "composed");
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    std::cout << m.name << ": words after " << reported("waited") << " ms\n";
    EXPECT_GT(held, 0) << "the share stopped";
    EXPECT_EQ(reported("english"),
              "Could not: This photo's disk does not answer: try again once it answers.|true|false|false");
    EXPECT_EQ(reported("spanish"),
              "No se pudo: El disco de esta foto no responde: vuelve a intentarlo cuando responda.|true|false|false");
    EXPECT_EQ(reported("composed"), "true|");
    // Two of the probe's bounds, and room for a loaded machine.
    EXPECT_LT(number(reported("waited")), 20000);
    EXPECT_EQ(pageErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(Moments, SheetsSilentShare, ::testing::ValuesIn(kShareMoments), shareMomentTestName);

}  // namespace
