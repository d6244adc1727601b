// Recalculating the colour of a roll too short to pool one says why, beside
// the button, in the page's language; the deletion question of the photo
// panel names the photos it removes. Both panels are shown in English and
// Spanish for the eye (the screenshots land in tests/gui/output).
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script pauses at each look: it reports a result, then waits in fileAppears for the go file,
// which the C++ side supplies through answer only after its screenshot.
TEST_F(PageRun, ARollTooShortForAColourSaysWhyInBothLanguages) {
    // Four frames, one fewer than the five the expected sentence names as the least for pooling,
    // so recalculating must refuse and say why instead of giving a colour.
    const fs::path roll = negativeRoll("Carrete corto", 4, 240, 160);
    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 4);
  const rolls = panelBody('rolls'), photo = panelBody('photo');
  const recalcButton = () => [...rolls.querySelectorAll('button')].find((b) => /Recalc/.test(b.textContent));
  const said = () => rolls.querySelector('.orv-rolls-frames').textContent;
  // Asks for the colour and waits for the answer written beside the button.
  async function recalc() {
    await until(() => recalcButton() && !recalcButton().disabled, 'the button');
    rolls.querySelector('.orv-rolls-frames').textContent = '';
    click(recalcButton());
    await until(() => said(), 'the answer', 60000);
    return said();
  }
  // The whole roll selected, its deletion asked, the question left open for the eye.
  function ask() {
    window._orvCmdA();
    click(photo.querySelector('.photo-delete'));
    return photo.querySelector('.photo-confirm-text').textContent;
  }
  async function look(go) {
    // The question at the top of the column, the roll's answer below it.
    photo.querySelector('.photo-confirm').scrollIntoView({ block: 'start' });
    await result('shown=' + go);
    await fileAppears(go);
  }
  const { setLang } = await import('./i18n.js');
  await setLang('en', { tellHost: false });
  await until(() => recalcButton() && recalcButton().textContent === 'Recalculate colour', 'the panel in English');
  await result('en=' + await recalc() + '|' + ask());
  await look(@GO1@);
  await setLang('es', { tellHost: false });
  await until(() => recalcButton() && recalcButton().textContent === 'Recalcular color', 'the panel in Spanish');
  await result('es=' + await recalc() + '|' + ask());
  await look(@GO2@);
  await result('done=1');
)JS";
    // Each placeholder in the script is replaced by its path wrapped in single quotes, so it reads
    // as a JavaScript string.
    const fs::path go1 = work_ / "go1.png", go2 = work_ / "go2.png";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@GO1@", "'" + go1.string() + "'");
    replaceAll(driver, "@GO2@", "'" + go2.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // The English line is reported before look() scrolls the question into view, so the pause lets
    // the window settle while the script is held at fileAppears.
    ASSERT_TRUE(waitForResult("en", 180s)) << log();
    std::this_thread::sleep_for(1500ms);  // the window shows the last change a moment later
    screenshot("roll-colour-reason-en");
    answer(go1);
    ASSERT_TRUE(waitForResult("es", 120s)) << log();
    std::this_thread::sleep_for(1500ms);
    screenshot("roll-colour-reason-es");
    answer(go2);
    // The last wait covers the Spanish look and the end of the script; finish then returns the
    // page's exit status, which must be zero.
    ASSERT_TRUE(waitForResult("done", 60s)) << log();
    EXPECT_EQ(finish(app), 0);

    // The recalculation's words and the deletion question are joined by "|". The question names
    // three files and counts the rest ("and 1 more" for the fourth), and its trailing space is
    // part of the panel's text.
    EXPECT_EQ(reported("en"),
              "A roll needs at least 5 frames to pool its colour; this one has 4.|"
              "Remove 4 photos from the catalog: neg1.tif, neg2.tif, neg3.tif and 1 more? ");
    EXPECT_EQ(reported("es"),
              "Un carrete necesita al menos 5 fotogramas para reunir su color; este tiene 4.|"
              "¿Eliminar 4 fotos del catálogo: neg1.tif, neg2.tif, neg3.tif y 1 más? ");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
