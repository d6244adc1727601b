// "Applied to N photos of the roll" speaks of the roll of the photo it was
// said over: on a photo of another roll the line goes, and it does not come
// back when the photographer returns. A new language says it in its words.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, TheRollsAppliedLineLeavesWithItsRoll) {
    const fs::path first = negativeRoll("primero", 2, 240, 160);
    const fs::path second = negativeRoll("segundo", 1, 240, 160, 10);  // named apart from the first roll's
    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@FIRST@, 2);
  await importRoll(@SECOND@, 3);
  const photos = page.store.get().photos;
  const of = (roll) => photos.filter((p) => p.roll === roll).map((p) => p.id);
  const panel = panelBody('conversion');
  const status = () => panelBody('conversion').querySelector('[role="status"]').textContent;
  // As the develop view's own arrows move to a photo.
  const go = (id) => { page.store.setSelection([id], id); page.store.setCurrent(id); page.develop.open(id); };
  go(of('primero')[0]);
  page.showView('develop');
  await settled(0);
  panel.querySelector('button[data-act="conv-roll"]').click();
  await until(() => status().startsWith('Applied to'), 'the roll done', 120000);
  await result('said=' + status());
  // The panel mounted again in another language says it in that one.
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  await until(() => status().startsWith('Aplicado'), 'the line in Spanish', 10000).catch(() => {});
  await result('spanish=' + status());
  await setLang('en');
  await until(() => status().startsWith('Applied'), 'the line in English', 10000).catch(() => {});
  go(of('primero')[1]);
  await sleep(300);
  await result('sameRoll=' + status());
  go(of('segundo')[0]);
  await until(() => !status().startsWith('Applied to'), 'the line to go', 30000);
  await result('otherRoll="' + status() + '"');
  go(of('primero')[0]);
  await sleep(300);
  await result('back="' + status() + '"');
)JS";
    replaceAll(driver, "@FIRST@", "'" + first.string() + "'");
    replaceAll(driver, "@SECOND@", "'" + second.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("back", 240s)) << log();
    EXPECT_EQ(finish(app), 0);
    EXPECT_EQ(reported("said"), "Applied to 2 photos of the roll");
    EXPECT_EQ(reported("spanish"), "Aplicado a 2 fotos del carrete");
    EXPECT_EQ(reported("sameRoll"), "Applied to 2 photos of the roll");
    EXPECT_EQ(reported("otherRoll"), "\"\"");
    EXPECT_EQ(reported("back"), "\"\"");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
