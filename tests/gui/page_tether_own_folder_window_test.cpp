// The tether panel refuses the program's own folders as the watched folder,
// saying why in the page's language right under Start, the control that
// caused it: watched, each thumbnail the program writes there would come back
// as a new photo. Shown in Spanish, then English.
#include "tests/gui/PageRun.h"

#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The driver runs the same refusal twice, once per language, and each result packs three fields
// joined by '|': the refusal text, the disabled flags of Start and Stop, and the four placement
// checks from place.
TEST_F(PageRun, TetherRefusesTheProgramsOwnFolderInBothLanguages) {
    // The folder comes from the program's own data directory, not from work_, so the typed path is
    // one the panel counts as its own; creating it means the path exists as a folder when Start is
    // clicked.
    const fs::path thumbnails = orv::platform::dataDir() / "thumbnails";
    fs::create_directories(thumbnails);

    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const panel = () => panelBody('tether');
  const q = (sel) => panel().querySelector(sel);
  async function refuse(start) {
    await until(() => q('.orv-tether-start').textContent === start, 'the panel in its language');
    panel().parentElement.open = true;
    q('.orv-tether-folder').value = @OWN@;
    // The panel keeps its last refusal across a language switch: clear it so
    // only this click's answer is waited for.
    q('.orv-tether-start-msg').textContent = '';
    click(q('.orv-tether-start'));
    const msg = q('.orv-tether-start-msg');
    await until(() => !msg.hidden && msg.textContent.includes('Orvane'), 'the refusal');
    q('.orv-tether-start').scrollIntoView({ block: 'center' });
    return msg.textContent + '|' + q('.orv-tether-start').disabled + ' ' + q('.orv-tether-stop').disabled + '|' +
           place(msg);
  }
  // Where the refusal shows: right under the Start row (a few pixels below
  // it), above the roll row and far above the Sony row's focus buttons,
  // and inside the panel's width.
  function place(msg) {
    const m = msg.getBoundingClientRect(), s = q('.orv-tether-start').getBoundingClientRect();
    const roll = q('.orv-tether-roll').getBoundingClientRect(), focus = q('.orv-sony-focus').getBoundingClientRect();
    const p = panel().getBoundingClientRect();
    return [m.top - s.bottom >= 0 && m.top - s.bottom <= 12, m.bottom <= roll.top, m.bottom < focus.top,
            m.left >= p.left && m.right <= p.right + 0.5].join(',');
  }
  if (document.documentElement.lang !== 'es') $('lang').click();
  await result('es=' + await refuse('Empezar'));
  await fileAppears(@GO1@);
  $('lang').click();
  await result('en=' + await refuse('Start'));
  await fileAppears(@GO2@);
  await result('done=1');
)JS";
    const fs::path go1 = work_ / "go1.png", go2 = work_ / "go2.png";
    // The driver puts @OWN@ in bare, where a JavaScript string literal goes, so the quotes are
    // added here; @GO1@ and @GO2@ are filled in the same way.
    replaceAll(driver, "@OWN@", "'" + thumbnails.string() + "'");
    replaceAll(driver, "@GO1@", "'" + go1.string() + "'");
    replaceAll(driver, "@GO2@", "'" + go2.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // After reporting 'es', the driver blocks in fileAppears until go1 exists, so the Spanish
    // refusal is still on screen for the screenshot below.
    ASSERT_TRUE(waitForResult("es", 120s)) << log();
    std::this_thread::sleep_for(1500ms);  // the window shows the last change a moment later
    screenshot("tether-own-folder-es");
    // go1 is what the driver's first fileAppears waits for; until it is answered the driver never
    // switches to English and waitForResult("en") runs out its 120 s.
    answer(go1);
    ASSERT_TRUE(waitForResult("en", 120s)) << log();
    std::this_thread::sleep_for(1500ms);
    screenshot("tether-own-folder-en");
    answer(go2);
    ASSERT_TRUE(waitForResult("done", 120s)) << log();
    EXPECT_EQ(finish(app), 0);

    // "false true" means Start stays enabled and Stop disabled, since no watch began;
    // "true,true,true,true" are place's checks: at most 12 px under Start, above the roll row,
    // above the Sony focus buttons, and within the panel's width with half a pixel of slack.
    EXPECT_EQ(reported("es"),
              "Esa carpeta es de Orvane (miniaturas, vistas previas, cachés): vigilarla volvería a importar lo que el "
              "programa escribe. Elige la carpeta donde se guardan las fotos.|false true|true,true,true,true");
    // English gives the same flags and placement; only the words change with the language.
    EXPECT_EQ(reported("en"),
              "That folder belongs to Orvane (thumbnails, previews, caches): watching it would import again what the "
              "program writes. Choose the folder your photos are saved in.|false true|true,true,true,true");
    // An empty pageErrors() means neither the language switches nor the two refusals raised an
    // error in the page.
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
