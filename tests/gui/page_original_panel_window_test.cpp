// The original file panel in the real window: a file is looked at, converted,
// before it joins the catalog and is then imported from there; an unreadable
// one is said so; the current photo's path is shown and copied; the window's
// title follows the roll.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, AFileIsLookedAtBeforeItIsImportedAndThePathIsShown) {
    const fs::path roll = negativeRoll("Carrete visto", 1, 600, 400);
    const fs::path later = negativeRoll("Carrete luego", 1, 600, 400, 5) / "neg5.tif";
    writeFile(work_ / "roto.tif", "not a picture");
    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 1);
  key('Home');
  const panel = panelBody('original');
  const first = page.store.get().photos[0];
  await until(() => panel.querySelector('.original-path').textContent === first.path, 'the path of the chosen photo');
  click(panel.querySelector('button[data-act="copyPath"]'));
  await until(() => panel.querySelector('.panel-reply').textContent !== '', 'the copy said');
  await result('path=' + panel.querySelector('.panel-reply').textContent);

  const field = panel.querySelector('input[data-role="lookPath"]');
  const [show, importIt] = [...panel.querySelectorAll('.panel-buttons')].pop().querySelectorAll('button');
  field.value = '@BROKEN@';
  click(show);
  await until(() => panel.querySelector('.panel-reply').textContent.includes('read'), 'the unreadable file said');
  await result('broken=' + importIt.disabled + ' ' + panel.querySelector('.original-look').hidden);
  field.value = '@LATER@';
  click(show);
  const look = panel.querySelector('.original-look');
  await until(() => !look.hidden && look.complete && look.naturalWidth > 0, 'the file shown');
  await result('look=' + look.src.startsWith('data:image/jpeg') + ' ' + importIt.disabled + ' ' + page.store.get().photos.length);
  click(importIt);
  await catalogHas(2);
  await result('imported=' + page.store.get().photos.map((p) => p.filename).sort().join(','));
)JS";
    replaceAll(driver, "@BROKEN@", (work_ / "roto.tif").string());
    replaceAll(driver, "@LATER@", later.string());
    ASSERT_TRUE(drive(driver, roll, "imported")) << log();
    EXPECT_EQ(reported("path"), "Path copied");
    EXPECT_EQ(reported("broken"), "true true");
    EXPECT_EQ(reported("look"), "true false 1");
    EXPECT_EQ(reported("imported"), "neg1.tif,neg5.tif");
    // The window's title names the roll being worked on.
    EXPECT_NE(log().find("tituloVentana"), std::string::npos);
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
