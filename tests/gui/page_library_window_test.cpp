// The library view of the real page: texts from files and folders show as
// text, imports by keyboard, selection by mouse and keyboard, folders,
// thumbnails requested only when in sight, the save-state bar, and a preview
// error that leaves the last good picture in place.
#include "tests/gui/PageRun.h"

#include "tests/support/fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script in the page reports each step with result('key=value'), and this side reads it back
// with reported(key). The @SHOT@ and @GO@ waits hold the script until this side calls answer with
// the same path, so the screenshot and the file move happen at known points.
TEST_F(PageRun, MarkupInNamesShowsAsTextAndErrorsKeepTheLastPicture) {
    // The name has no slash, so it stays a valid file name. window.__pwned stays undefined only if
    // the onerror text is never parsed as markup.
    const std::string hostile = "<img src=x onerror=window.__pwned=1>.tif";
    const fs::path roll = work_ / "rollo";
    fs::create_directories(roll);
    // A 900 by 600 synthetic negative gives the develop view a real picture to show before its
    // original is moved away.
    orv::test::writeTiff(roll / hostile, orv::test::syntheticNegative(900, 600));
    ::setenv("ORV_TEST_PANEL_ANSWER", roll.c_str(), 1);
    std::string driver = R"JS(
  await until(() => page.store.get().loaded, 'the first listing');
  key('O', { ctrlKey: true, shiftKey: true });
  await catalogHas(1);
  await sleep(300);
  await result('name=' + document.querySelector('#grid .thumb .name').textContent);
  await result('injected=' + document.querySelectorAll('#grid img:not(.pic)').length + ' ' + (window.__pwned === undefined));

  // A folder named with markup, made through the side list.
  $('folderName').value = '<b>negros</b>';
  $('folderNew').click();
  await until(() => page.store.get().folders.length === 1, 'the new folder');
  const item = [...document.querySelectorAll('#folderList li')].pop();
  await result('folder=' + item.firstChild.textContent + ' bold=' + item.querySelectorAll('b').length);

  // The save-state bar shows the host's text as it is until the save works again.
  window._orvGuardadoFallido('<i>disco lleno</i>');
  await result('savebar=' + !$('savebar').hidden + ' ' + $('savebarText').textContent + ' ' + $('savebar').querySelectorAll('i').length);
  window._orvGuardadoOK();
  await result('saved=' + $('savebar').hidden);
  // With the English beside, the bar says it in the page's language, and
  // follows a switch of it.
  const { setLang, lang } = await import('./i18n.js');
  const was = lang();
  await setLang('en');
  window._orvGuardadoFallido('catálogo: otra instancia (pid 7) usa este catálogo',
    { es: 'catálogo: otra instancia (pid 7) usa este catálogo', en: 'catalog: another copy (pid 7) is using this catalog' });
  await result('savebar-en=' + $('savebar').textContent);
  await fileAppears(@SHOT@);
  await setLang('es');
  await result('savebar-es=' + $('savebar').textContent);
  await setLang(was);
  window._orvGuardadoOK();

  key('Home');
  key('d');
  let n = await settled(0);
  await result('devName=' + $('devName').textContent);
  const src = $('devImg').src;
  await result('ready=1');
  await fileAppears(@GO@);
  // The engine keeps converted pictures in memory; marking no photos as
  // negatives empties that cache, so the next render needs the original.
  await orvAction('setNegativeBatch', { photoIds: [], value: true });
  const slider = $('sl-contrast');
  slider.value = '0.5';
  slider.dispatchEvent(new Event('input', { bubbles: true }));
  slider.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => $('devStatus').textContent.includes(page.t('previewFailed')) && !page.develop.stats().busy, 'the error');
  await result('status=' + $('devStatus').textContent);
  await result('kept=' + ($('devImg').src === src));
)JS";
    const fs::path go = work_ / "go.png", shot = work_ / "shot.png";
    // Each path is wrapped in single quotes so it lands in the script as a JavaScript string
    // literal, for example fileAppears('<work>/go.png').
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    replaceAll(driver, "@SHOT@", "'" + shot.string() + "'");
    // A value that is not positive means the page never started, and ASSERT stops here so finish
    // is never called on it.
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // The screenshot is best effort: if the English bar is not reported within 120 seconds the
    // test goes on, and the savebar-en check below fails instead.
    if (waitForResult("savebar-en", 120s)) screenshot("SaveBarInEnglish");
    // This lets the script past its wait on the shot path, after which it switches the language
    // back, so it must come after the screenshot.
    answer(shot);
    // ready comes once the develop view shows the photo and the image source has been kept for the
    // later comparison.
    ASSERT_TRUE(waitForResult("ready", 120s)) << log();
    // The original goes away while the photo is being developed.
    fs::rename(roll / hostile, work_ / "elsewhere.tif");
    // This releases the script to empty the conversion cache and move the contrast slider, which
    // forces a render that needs the missing original.
    answer(go);
    ASSERT_TRUE(waitForResult("kept", 120s)) << log();
    // After finish, the panel answer variable is cleared so it does not carry into later tests in
    // the same process.
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");

    EXPECT_EQ(reported("name"), hostile);
    // 0 means no img other than the thumbnails' own .pic elements appeared in the grid, and true
    // means window.__pwned was never set.
    EXPECT_EQ(reported("injected"), "0 true");
    // The folder item's first text node holds the brackets as typed, and the item contains no b
    // element.
    EXPECT_EQ(reported("folder"), "<b>negros</b> bold=0");
    // The format is shown, text, then count of i elements: the bar is visible, repeats the host's
    // message word for word, and parsed none of it.
    EXPECT_EQ(reported("savebar"), "true <i>disco lleno</i> 0");
    EXPECT_EQ(reported("saved"), "true");
    // When the host sends both languages, the bar takes the entry for the page's language and adds
    // its own translated lead.
    EXPECT_EQ(reported("savebar-en"), "Could not save: catalog: another copy (pid 7) is using this catalog");
    // After setLang('es') the bar is redrawn in Spanish with no new message from the host.
    EXPECT_EQ(reported("savebar-es"), "No se pudo guardar: catálogo: otra instancia (pid 7) usa este catálogo");
    EXPECT_EQ(reported("devName"), hostile);
    // Said in the page's language (English here), not in the host's words.
    EXPECT_NE(reported("status").find("the original is not on disk"), std::string::npos) << reported("status");
    // true means devImg still has the source saved at ready, so the failed render left the picture
    // in place.
    EXPECT_EQ(reported("kept"), "true");
    EXPECT_EQ(pageErrors(), "");
}

// 120 photos are more than the view can show at once, so the number of thumbnails that asked for
// their file measures how lazily they load.
TEST_F(PageRun, GridSelectsByMouseAndKeysAndLoadsOnlyVisibleThumbnails) {
    const fs::path roll = work_ / "muchas";
    fs::create_directories(roll);
    // The lazy check below needs fewer than kPhotos / 2 = 60 requests.
    constexpr int kPhotos = 120;
    for (int i = 0; i < kPhotos; ++i) {
        char name[32];
        // %02d pads only below 10: i = 7 gives p07.png and i = 119 gives p119.png, both well
        // inside the 32-byte buffer.
        std::snprintf(name, sizeof name, "p%02d.png", i);
        orv::test::writePng(roll / name, orv::test::gradientImage(96, 64));
    }
    // Indices in the reports are positions in the store's photo list, so they do not depend on how
    // the files were named.
    std::string driver = R"JS(
  await until(() => page.store.get().loaded, 'the first listing');
  window._orvHandleDrop([@ROLL@]);
  await catalogHas(@N@);
  await sleep(500);
  const cells = () => [...document.querySelectorAll('#grid .thumb')];
  const requested = () => cells().filter((c) => c.querySelector('img').getAttribute('src')).length;
  // The grid shows once the host has moved the page from its splash into the window.
  await until(() => requested() > 0, 'the first thumbnails');
  await sleep(300);
  await result('lazy=' + requested() + ' of ' + cells().length);
  // A new listing (roll colours arriving after an import, say) rebuilds the
  // grid; the thumbnails already asked for stay, in the same picture elements.
  const asked = requested(), firstPic = cells()[0].querySelector('img');
  await page.store.refresh();
  await result('relisted=' + requested() + ' of ' + asked + ' ' + (cells()[0].querySelector('img') === firstPic));
  $('gridWrap').scrollTop = $('gridWrap').scrollHeight;
  await until(() => cells()[cells().length - 1].querySelector('img').getAttribute('src'), 'the last thumbnail');
  await result('scrolled=ok');

  const ids = page.store.get().photos.map((p) => p.id);
  const sel = () => page.store.selection().map((id) => ids.indexOf(id)).sort((a, b) => a - b).join(',');
  key('Home');
  key('ArrowRight');
  key('ArrowRight');
  await result('keys=' + sel());
  click(cells()[5], { shiftKey: true });
  await result('shift=' + sel());
  click(cells()[9], { ctrlKey: true });
  click(cells()[3], { ctrlKey: true });
  await result('ctrl=' + sel());
  click(cells()[7]);
  await result('plain=' + sel());
  await result('count=' + $('count').textContent);

  // A folder: made, the selection shown added to it, shown alone, renamed, deleted.
  click(cells()[1], { ctrlKey: true });
  $('folderName').value = 'Playa';
  $('folderNew').click();
  await until(() => page.store.get().folders.length === 1, 'the folder');
  const addTo = $('folderAddTo');
  addTo.value = page.store.get().folders[0].id;
  addTo.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => page.store.get().photos.filter((p) => p.folder).length === 2, 'the two photos in the folder');
  await result('added=' + $('folderStatus').textContent + '|' + sel());
  click([...document.querySelectorAll('#folderList li')].pop());
  await until(() => cells().length === 2, 'the folder showing its two photos');
  await result('inFolder=' + cells().map((c) => ids.indexOf(c.dataset.id)).join(','));
  $('folderName').value = 'Playa 2';
  $('folderRename').click();
  await until(() => page.store.get().folders[0].name === 'Playa 2', 'the new name');
  $('folderDelete').click();
  await until(() => page.store.get().folders.length === 0 && cells().length === @N@, 'every photo again');
  await result('folderGone=' + page.store.get().photos.filter((p) => p.folder).length);
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    // @N@ appears twice: as the count to wait for after the drop, and as the count once the folder
    // is deleted.
    replaceAll(driver, "@N@", std::to_string(kPhotos));
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // folderGone is the script's last result, so every earlier key is in once this returns true.
    ASSERT_TRUE(waitForResult("folderGone", 180s)) << log();
    EXPECT_EQ(finish(app), 0);

    // Only the rows in sight (and a margin below) have asked for their files.
    {
        // Both start at -1, so a missing or malformed report fails the checks instead of passing.
        int asked = -1, total = -1;
        std::sscanf(reported("lazy").c_str(), "%d of %d", &asked, &total);
        EXPECT_EQ(total, kPhotos);
        EXPECT_GT(asked, 0);
        EXPECT_LT(asked, kPhotos / 2) << reported("lazy");
    }
    {
        int after = -1, before = -1;
        char same[8] = "";
        // %7s writes at most seven characters plus the terminator into the eight-byte buffer. The
        // third word is true only if the first cell kept its img element.
        std::sscanf(reported("relisted").c_str(), "%d of %d %7s", &after, &before, same);
        EXPECT_GT(before, 0) << reported("relisted");
        EXPECT_GE(after, before) << reported("relisted");
        EXPECT_STREQ(same, "true") << reported("relisted");
    }
    EXPECT_EQ(reported("scrolled"), "ok");
    // Home selects index 0, and each ArrowRight moves the single selection on by one, ending at 2.
    EXPECT_EQ(reported("keys"), "2");
    // Shift-click on 5 extends from the keyboard anchor at 2 through 5.
    EXPECT_EQ(reported("shift"), "2,3,4,5");
    // Ctrl-click on 9 adds it, and Ctrl-click on 3 takes it back out, which leaves 2,4,5,9.
    EXPECT_EQ(reported("ctrl"), "2,4,5,9");
    EXPECT_EQ(reported("plain"), "7");
    EXPECT_NE(reported("count").find("120"), std::string::npos);
    // Ctrl-click on 1 joins the selected 7. Adding through folderAddTo puts those two in the
    // folder and leaves the selection as it was.
    EXPECT_EQ(reported("added"), "Added to “Playa”: 2 photo(s).|1,7");
    EXPECT_EQ(reported("inFolder"), "1,7");
    // Deleting the folder clears it from every photo, and the grid returns to all 120.
    EXPECT_EQ(reported("folderGone"), "0");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
