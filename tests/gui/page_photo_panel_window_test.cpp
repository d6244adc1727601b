// The photo panel in the real page: its stars, flags, colour label and notes
// change the selected record; the Photo menu's flag and rating functions are
// the page's own and still work beside it; a copy adds a cell; deleting asks
// first inside the panel; the menu's relinking finds a moved roll again in
// the folder the photographer chooses; the menu's polarity items and the
// classification review.
#include "tests/gui/PageRun.h"

#include <unistd.h>

#include "tests/bridge/StallingVolume.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script pauses at `imported` so the roll can be moved while the page runs, and it then
// relinks the roll.
TEST_F(PageRun, PhotoPanelChangesRecordsCopiesDeletesAndRelinks) {
    // The roll holds three 300×200 negatives, the first of which is `neg1.tif`.
    const fs::path roll = negativeRoll("Carrete 3", 3, 300, 200);
    // The roll is moved here later. This folder is also put in `ORV_TEST_PANEL_ANSWER` before the
    // page starts, and the relinked paths are expected under it.
    const fs::path moved = work_ / "Disco nuevo" / "Carrete 3";
    ::setenv("ORV_TEST_PANEL_ANSWER", moved.c_str(), 1);

    // Values written to a field are followed by a bubbling `change` event so the panel reacts as
    // it would to typing. The deletion's confirm text is read synchronously, right after the
    // click.
    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = document.querySelector('#libraryPanels details[data-panel="photo"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  const first = page.store.get().photos[0].id;
  const rec = () => page.store.photo(first) || {};
  click(document.querySelector(`.thumb[data-id="${first}"]`));

  click(q('[data-rating="4"]'));
  await until(() => rec().rating === 4, 'four stars');
  click(q('[data-flag="pick"]'));
  await until(() => rec().flag === 'pick', 'the pick flag');
  q('.photo-label').value = 'red';
  q('.photo-label').dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => rec().colorLabel === 'red', 'the red label');
  q('.photo-notes').value = 'revelar <b>ya</b>';
  q('.photo-notes').dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => rec().notes === 'revelar <b>ya</b>', 'the notes');
  await result('panel=' + [rec().rating, rec().flag, rec().colorLabel, rec().notes].join('|'));

  // The Photo menu's items: the page's own functions, on the same record.
  window.applyRating(9);
  await until(() => rec().rating === 5, 'five stars from the menu');
  window.applyFlag('reject');
  await until(() => rec().flag === 'reject', 'the reject flag from the menu');
  window.applyFlag('<x>');
  await until(() => rec().flag === '', 'the flag cleared');
  await result('menu=' + rec().rating + '|' + rec().flag);

  // Another photo chosen: the panel shows its (empty) label and notes.
  const second = page.store.get().photos[1].id;
  click(document.querySelector(`.thumb[data-id="${second}"]`));
  await until(() => q('.photo-notes').value === '', 'the second photo in the panel');
  click(document.querySelector(`.thumb[data-id="${first}"]`));
  await until(() => q('.photo-notes').value === 'revelar <b>ya</b>', 'the first photo in the panel');
  await result('shown=' + q('.photo-label').value);

  const before = new Set(page.store.get().photos.map((p) => p.id));
  click(q('.photo-duplicate'));
  await until(() => page.store.get().photos.length === 4 && document.querySelectorAll('#grid .thumb').length === 4, 'the copy');
  const copy = page.store.get().photos.find((p) => !before.has(p.id)).id;
  await result('copy=' + document.querySelectorAll('#grid .thumb').length + ' ' + (page.store.photo(copy) || {}).filename);

  // Deleting asks first; "cancel" keeps the photo, the confirmation removes it.
  click(document.querySelector(`.thumb[data-id="${copy}"]`));
  click(q('.photo-delete'));
  const asked = !q('.photo-confirm').hidden ? q('.photo-confirm-text').textContent : 'not asked';
  click(q('.photo-delete-no'));
  await sleep(300);
  const kept = page.store.get().photos.length + ' ' + q('.photo-confirm').hidden;
  click(q('.photo-delete'));
  click(q('.photo-delete-yes'));
  await until(() => page.store.get().photos.length === 3 && document.querySelectorAll('#grid .thumb').length === 3, 'the deletion');
  await result('delete=' + asked + '|' + kept + '|' + page.store.get().photos.length + ' ' + !page.store.photo(copy));

  await result('imported=1');
  await fileAppears(@GO@);
  await page.store.refresh();
  await result('missing=' + page.store.get().photos.filter((p) => p.originalMissing === true).length);
  // The menu's item opens the panel's relinking, from the develop view too.
  key('Home');
  key('d');
  await until(() => $('app').dataset.view === 'develop', 'the develop view');
  window.reconectarFotos();
  await until(() => !q('.photo-relink-apply').hidden, 'the places the originals were');
  await result('sites=' + $('app').dataset.view + ' ' + [...q('.photo-sites').children].map((li) => li.textContent).join(';'));
  click(q('.photo-relink-apply'));
  // The folder is searched first; the matches wait for the photographer's yes.
  await until(() => !q('.photo-relink-review').hidden, 'the matches to check');
  await result('review=' + q('.photo-relink-list').children.length + ' ' + q('.photo-relink-confirm').textContent);
  click(q('.photo-relink-confirm'));
  await until(() => page.store.get().photos.every((p) => p.originalMissing !== true && p.path.startsWith(@MOVED@)), 'the relinked paths', 30000);
  await result('relinked=' + q('.photo-status').textContent);
)JS";
    // The page waits for this file after reporting `imported`, so the roll can be moved while the
    // page is held.
    const fs::path go = work_ / "go.png";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@MOVED@", "'" + moved.string() + "/'");
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // `imported=1` is reported after the copy has been deleted, so only the three original photos
    // remain when the roll moves.
    ASSERT_TRUE(waitForResult("imported", 180s)) << log();
    // The roll goes to another disk while the application runs.
    fs::create_directories(moved.parent_path());
    // Renaming the roll makes all three originals missing at their catalog paths, and the script
    // checks this after a store refresh.
    fs::rename(roll, moved);
    // Once the roll has moved, the page is let on to refresh and relink.
    answer(go);
    ASSERT_TRUE(waitForResult("relinked", 120s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");

    // The notes keep their HTML as plain text.
    EXPECT_EQ(reported("panel"), "4|pick|red|revelar <b>ya</b>");
    // The menu's rating of 9 ends as five stars, and the flag `<x>` clears the flag to an empty
    // string.
    EXPECT_EQ(reported("menu"), "5|");
    EXPECT_EQ(reported("shown"), "red");
    // The virtual copy shares the first photo's file name.
    EXPECT_EQ(reported("copy"), "4 neg1.tif");
    // The confirm text names the copy; after cancel there are still four photos and the
    // confirmation is hidden, and after yes there are three and the copy is gone.
    EXPECT_EQ(reported("delete"), "Remove 1 photo from the catalog: neg1.tif (virtual copy)? |4 true|3 true");
    // The originals stay: the copy shared its file with the first photo.
    EXPECT_TRUE(fs::exists(moved / "neg1.tif"));
    // All three photos are missing after the rename.
    EXPECT_EQ(reported("missing"), "3");
    // The relinking is opened from the develop view, yet the view reported is `library`, and the
    // old roll folder is listed with its three photos.
    EXPECT_EQ(reported("sites"), "library " + roll.string() + " (3)") << log();
    // The search finds all three before anything is relinked, and the confirm button gives the
    // count.
    EXPECT_EQ(reported("review"), "3 Relink 3 photos");
    EXPECT_EQ(reported("relinked"), "Relinked 3 of 3; not found 0; size mismatch 0.");
    EXPECT_EQ(pageErrors(), "");
}

// Deleting a photo with its original, imported from a share's root, when the
// share stops the moment the trash asks it for its trash folder: the panel
// says the move was under way when the disk stopped answering (not that the
// original stayed), in either language.
TEST_F(PageRun, PhotoPanelSaysAMoveToTheTrashItsDiskStoppedDuring) {
    // The stalling share is mounted through `/dev/fuse`, so the test is skipped where that device
    // cannot be read and written.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    // Each case pairs a page language with the exact sentence expected in the photo panel's status
    // line.
    const struct {
        const char* lang;
        const char* said;
    } cases[] = {
        {"en", "1 original(s) were on their way to the trash when their disk stopped answering: once it answers "
               "again they will be in the trash or in place."},
        {"es", "1 original(es) iban camino de la papelera cuando su disco dejó de responder: cuando vuelva a "
               "responder estarán en la papelera o en su sitio."},
    };
    // Each language gets its own share, photo, preference and result names, so the two runs do not
    // share state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        const std::string lang = c.lang;
        orv::test::StallingVolume nas(work_ / ("nas-disk-" + lang), work_ / ("nas-" + lang));
        ASSERT_TRUE(nas.mounted()) << nas.whyNot();
        orv::test::writeTiff(nas.backing() / ("neg-" + lang + ".tif"), orv::test::syntheticNegative(300, 200));
        writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
                  R"({"orvThumbEngineV":5,"orv_lang":")" + lang + R"("})");
        // Every request on the share stops once something asks it for `.Trash`, which happens
        // during the move of the original to the trash.
        nas.stallWhenAsked(".Trash", orv::test::StallingVolume::Stall::everything);

        // The photo is taken from the share's root, because `@ROLL@` is the mount point itself.
        // The checkbox asks for the original to go to the trash along with the catalog entry.
        std::string driver = R"JS(
  await page.panelsReady;  // a loaded machine may list the photo before the panels are mounted
  await importRoll(@ROLL@, 1);
  const panel = document.querySelector('#libraryPanels details[data-panel="photo"]');
  panel.open = true;
  const q = (sel) => panel.querySelector(sel);
  const photo = page.store.get().photos.find((p) => p.path.startsWith(@ROLL@)).id;
  click(document.querySelector(`.thumb[data-id="${photo}"]`));
  q('.photo-trash-too').checked = true;
  q('.photo-trash-too').dispatchEvent(new Event('change', { bubbles: true }));
  click(q('.photo-delete'));
  click(q('.photo-delete-yes'));
  await until(() => q('.photo-status').textContent !== '', 'the words about the original', 60000);
  await result('said-@LANG@=' + q('.photo-status').textContent);
  await fileAppears(@GO@);
  await result('done-@LANG@=1');
)JS";
        const fs::path go = work_ / ("go-" + lang + ".png");
        replaceAll(driver, "@ROLL@", "'" + nas.mountPoint().string() + "'");
        replaceAll(driver, "@GO@", "'" + go.string() + "'");
        // The language is put into the result names, so `said-en` and `said-es` stay apart when
        // they are read.
        replaceAll(driver, "@LANG@", lang);
        const pid_t app = startPage(driver);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitForResult("said-" + lang, 180s)) << log();
        std::this_thread::sleep_for(1500ms);  // the window shows the last change a moment later
        screenshot("photo-panel-trash-unanswered-" + lang);
        // A positive `held()` shows that the share really stopped requests, so the sentence
        // checked is about a stalled move.
        EXPECT_GT(nas.held(), 0) << "the share stopped at the trash";
        // The share is released before the page is let on, so the held move can finish and the
        // application can exit.
        nas.release();
        answer(go);
        ASSERT_TRUE(waitForResult("done-" + lang, 60s)) << log();
        EXPECT_EQ(finish(app), 0);
        EXPECT_EQ(reported("said-" + lang), c.said);
    }
    EXPECT_EQ(pageErrors(), "");
}

// The Photo menu marks the selection positive; the review then finds it
// (nine of its roll's ten photos are negatives) and the panel marks it back.
TEST_F(PageRun, ClassificationReviewFindsAPositiveOfANegativeRoll) {
    // The roll holds ten small negatives numbered from 0, so the first one selected is `neg0.tif`.
    const fs::path roll = negativeRoll("Carrete 9", 10, 160, 120, 0);

    // The first review comes out empty. The menu then marks the first photo positive, and the
    // second review must list it as a suspect, because nine of its roll's ten photos are
    // negatives.
    const std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 10);
  const panel = document.querySelector('#libraryPanels details[data-panel="photo"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  const negatives = () => page.store.get().photos.filter((p) => p.isNegative === true).length;
  await result('imported=' + negatives());
  window.repasarClasificacion(false);
  await until(() => q('.photo-status').textContent.startsWith('No photo'), 'an empty review');
  key('Home');
  const first = page.store.selection()[0];
  await window.marcarPolaridad(false);
  await result('positive=' + page.store.photo(first).isNegative + ' ' + negatives());
  window.repasarClasificacion(false);
  await until(() => !q('.photo-mark-negative').hidden, 'the suspect');
  await result('review=' + q('.photo-status').textContent + '|' + [...q('.photo-suspects').children].map((li) => li.textContent).join(';'));
  click(q('.photo-mark-negative'));
  await until(() => page.store.photo(first).isNegative === true, 'the negative again');
  await result('marked=' + q('.photo-status').textContent + ' ' + negatives() + ' ' + q('.photo-suspects').children.length);
)JS";
    // `drive` runs the script on the roll and waits for the `marked` result.
    ASSERT_TRUE(drive(driver, roll, "marked")) << log();

    // If import did not take all ten as negatives, the checks that follow say nothing, so the test
    // stops here.
    ASSERT_EQ(reported("imported"), "10") << "the fixture's negatives were not taken as negatives";
    // Marking the first photo positive leaves nine negatives.
    EXPECT_EQ(reported("positive"), "false 9");
    EXPECT_EQ(reported("review"), "1 photo(s) marked positive look like negatives.|neg0.tif · Carrete 9 · its roll is of negatives");
    // Marking the suspect negative again gives ten negatives and an empty suspect list.
    EXPECT_EQ(reported("marked"), "1 photo(s) marked negative. 10 0");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
