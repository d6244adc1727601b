// The Original panel and the grid in the real window, with photos on a share
// that stops answering beside a photo whose original is really gone: the
// share's photos are said, in both languages, to be on a disk that does not
// answer, carry no mark of a missing file and are never offered to be
// forgotten; the gone one is, and forgetting it first asks, naming it and
// saying that its edits go with it. Once the share answers again its marks
// go without the photographer asking.
#include "tests/bridge/StallingVolume.h"
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
using orv::test::StallingVolume;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two local photos and two on the stalling share are imported; after the `imported` stop one local
// original is deleted and the share stops answering files. The script then checks, in English and
// in Spanish, what the Original panel and the grid marks say for each kind of photo, and finally
// waits for the marks to clear once the share is released.
TEST_F(PageRun, APhotoOfASilentShareIsNeverOfferedToBeForgottenAndForgettingAGoneOneAsksFirst) {
    // The share's files are written under `nas.backing()` and reached through `nas.mountPoint()`,
    // which sits in HOME.
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas");
    fs::create_directories(nas.backing() / "rollo");
    // Both negatives go in through the backing folder, so the import of the mount point's `rollo`
    // brings the catalog from two photos to four.
    for (const char* name : {"neg1.tif", "neg2.tif"})
        orv::test::writeTiff(nas.backing() / "rollo" / name, orv::test::syntheticNegative(600, 400));
    // The last argument is the first number in the file names: this roll holds `neg5.tif` and
    // `neg6.tif`, and `neg6.tif` is the one later removed.
    const fs::path local = negativeRoll("Carrete local", 2, 600, 400, 5);
    const fs::path gone = local / "neg6.tif";
    // The page starts in English through both its saved preference and LANGUAGE, so the first
    // words checked are the English ones; LANGUAGE is unset again after the run.
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en"})");
    ::setenv("LANGUAGE", "en", 1);

    // Each `result` is a stop the C++ side can see, and each `fileAppears` holds the page until
    // the host side has acted, so the stall, the removal and the release land between known steps.
    // Missing and unanswered flags are read from `page.store`, and the grid marks are read from
    // each cell's `.silent` and `.missing` titles, with `-` when a mark is absent.
    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 2);
  await importRoll(@SHARE@, 4);
  await result('imported=' + page.store.get().photos.length);
  await fileAppears(@GO1@);  // the share has stopped and one local original is gone
  await page.store.refresh();
  const photos = () => page.store.get().photos;
  await until(() => photos().filter((p) => p.originalUnanswered === true).length === 2, 'the share said silent');
  const silentOne = photos().find((p) => p.originalUnanswered === true);
  const goneOne = photos().find((p) => p.originalMissing === true);
  const cellOf = (id) => document.querySelector('.thumb[data-id="' + id + '"]');
  const marks = (id) => ['.silent', '.missing'].map((m) => { const e = cellOf(id).querySelector(m); return e ? e.title : '-'; }).join('/');
  // Shows the Original panel for the photo `p`; answers the panel's body.
  const choose = async (p) => {
    click(cellOf(p.id));
    const panel = panelBody('original');
    panel.closest('details').open = true;
    await until(() => panel.querySelector('.original-path').textContent === p.path, 'the photo chosen');
    panel.scrollIntoView({ block: 'center' });
    return panel;
  };
  const said = (panel) => panel.querySelector('.original-state').textContent + '|forget '
    + (panel.querySelector('button[data-act="forget"]').hidden ? 'hidden' : 'shown');
  const question = (panel) => {
    const ask = panel.querySelector('.original-forget-ask');
    return ask.hidden ? '-' : ask.querySelector('.original-forget-question').textContent;
  };

  let panel = await choose(silentOne);
  await until(() => panel.querySelector('.original-state').textContent !== '', 'the words');
  await result('silent-en=' + said(panel) + '|' + marks(silentOne.id) + '|' + photos().filter((p) => p.originalMissing).length);
  await fileAppears(@GO2@);
  panel = await choose(goneOne);
  click(panel.querySelector('button[data-act="forget"]'));
  await until(() => question(panel) !== '-', 'the question');
  await result('ask-en=' + question(panel) + '|' + marks(goneOne.id) + '|' + photos().length);
  await fileAppears(@GO3@);
  click(panel.querySelector('button[data-act="forgetNo"]'));
  await result('kept=' + question(panel) + '|' + photos().length + '|' + !!page.store.photo(goneOne.id));
  // Another photo chosen while the question stands takes it away.
  click(panel.querySelector('button[data-act="forget"]'));
  await until(() => question(panel) !== '-', 'the question again');
  panel = await choose(silentOne);
  await result('moved=' + question(panel) + '|' + said(panel));

  const { setLang } = await import('./i18n.js');
  await setLang('es');
  panel = await choose(silentOne);
  await until(() => panel.querySelector('.original-state').textContent.includes('no responde'), 'the Spanish words');
  await result('silent-es=' + said(panel) + '|' + marks(silentOne.id));
  await fileAppears(@GO4@);
  panel = await choose(goneOne);
  click(panel.querySelector('button[data-act="forget"]'));
  await until(() => question(panel) !== '-', 'the Spanish question');
  await result('ask-es=' + question(panel));
  await fileAppears(@GO5@);
  click(panel.querySelector('button[data-act="forgetYes"]'));
  await until(() => !page.store.photo(goneOne.id), 'the photo forgotten');
  await result('forgotten=' + photos().length + '|' + panel.querySelector('.panel-reply').textContent);
  await fileAppears(@GO6@);  // the share answers again
  await until(() => photos().every((p) => p.originalUnanswered !== true && p.originalMissing !== true), 'the marks gone', 120000);
  await result('answered=' + marks(silentOne.id));
)JS";
    // Each path is wrapped in single quotes so that it becomes a JavaScript string literal in the
    // script.
    replaceAll(driver, "@ROLL@", "'" + local.string() + "'");
    replaceAll(driver, "@SHARE@", "'" + (nas.mountPoint() / "rollo").string() + "'");
    // Each stage names a result the page reports. The `imported` stage removes the local original
    // and stalls the share before the page goes on, and the `forgotten` stage releases the share,
    // which lets the final wait for the marks to clear succeed. The run ends at `answered`.
    const auto exit = runLooking(driver,
                                 {{"imported", "", 240s,
                                   [&] {
                                       // This runs only after both imports are reported, so both
                                       // photos are in the catalog first and only `neg6.tif` can
                                       // count as missing.
                                       fs::remove(gone);
                                       // This stalls only file access, and the script expects
                                       // exactly the two share photos to turn unanswered.
                                       nas.stall(StallingVolume::Stall::files);
                                   }},
                                  {"silent-en", "original-silent-share-en"},
                                  {"ask-en", "original-forget-ask-en"},
                                  {"silent-es", "original-silent-share-es"},
                                  {"ask-es", "original-forget-ask-es"},
                                  {"forgotten", "", 120s, [&] { nas.release(); }}},
                                 "answered");
    ::unsetenv("LANGUAGE");
    // ASSERT stops the test before `*exit` is read when no exit status came back.
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    // The full state sentences are reused by the expectations for the panel before and after the
    // question is moved away.
    const std::string silentEn = "This original's disk does not answer: the photo stays in the catalog as it is";
    const std::string silentEs = "El disco de este original no responde: la foto sigue en el catálogo tal como está";
    // The share's photo: its disk in words, no Forget, a mark that says so and no missing one; only the gone photo counts missing.
    EXPECT_EQ(reported("silent-en"), silentEn + "|forget hidden|The original's disk does not answer/-|1");
    // The four is two local photos plus two share photos. The gone photo carries only the missing
    // mark, and the question names its file.
    EXPECT_EQ(reported("ask-en"), "Forget neg6.tif? Its edits go with it; no file is touched.|-/The original cannot be found|4");
    // Answering no hides the question and leaves all four photos, the gone one included.
    EXPECT_EQ(reported("kept"), "-|4|true");
    // Choosing the silent photo while the question stands hides the question, and that photo still
    // offers no Forget.
    EXPECT_EQ(reported("moved"), "-|" + silentEn + "|forget hidden");
    // Only the marks are checked in Spanish, because the missing count was already checked in
    // English.
    EXPECT_EQ(reported("silent-es"), silentEs + "|forget hidden|El disco del original no responde/-");
    EXPECT_EQ(reported("ask-es"), "¿Olvidar neg6.tif? Sus ajustes se van con ella; no se toca ningún archivo.");
    // Forgetting the gone photo leaves three photos, and the reply comes in Spanish because
    // `setLang('es')` ran earlier.
    EXPECT_EQ(reported("forgotten"), "3|Foto olvidada");
    // The script waits up to 120000 ms without refreshing the store, so clearing both marks relies
    // on the page noticing on its own that the share answers again.
    EXPECT_EQ(reported("answered"), "-/-");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
