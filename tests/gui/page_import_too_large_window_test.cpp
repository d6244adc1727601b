// A picture over the pixel limit dropped on the window: the import summary
// says it is too large, with its size and the limit, in the chosen language,
// not that it could not be read.
#include "tests/gui/PageRun.h"
#include "tests/support/wide_fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The PNG is 20000 × 10050 = 201,000,000 pixels, just over the 200 million limit the words name.
// The summary must therefore give the size reason rather than a failure to read the file.
TEST_F(PageRun, AnImportSaysAPictureOverTheLimitIsTooLarge) {
    const fs::path huge = orv::test::writeWidePng(work_ / "mural.png", 20000, 10050);
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en"})");
    ::setenv("LANGUAGE", "en", 1);
    // The driver waits for a list entry inside the summary's bad part. It reports the same two
    // texts before and after the switch to Spanish, then reports how many photos the store holds.
    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  window._orvHandleDrop([@HUGE@]);
  const summary = $('importSummary');
  await until(() => !summary.hidden && summary.querySelector('.part.bad li'), 'the summary');
  const said = () => summary.querySelector('.part.bad div').textContent + '|' +
                     summary.querySelector('.part.bad li').textContent.split(' \u2014 ')[1];
  await result('english=' + said());
  await fileAppears(@GO1@);
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  await until(() => summary.textContent.includes('demasiado grande'), 'the Spanish words');
  await result('spanish=' + said());
  await fileAppears(@GO2@);
  await result('done=' + page.store.get().photos.length);
)JS";
    // The path is quoted here because the driver puts @HUGE@ bare inside the drop's array.
    replaceAll(driver, "@HUGE@", "'" + huge.string() + "'");
    const auto exit = runLooking(driver, {{"english", "import-too-large-en"}, {"spanish", "import-too-large-es"}}, "done");
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);
    // The first part is the bad part's heading. The second is the text after the em dash in its
    // one list entry: the reason, without the file's name.
    EXPECT_EQ(reported("english"), "1 file(s) were not imported:|the picture is too large to open (20000 × 10050 "
                                   "pixels; the limit is 200 million)");
    EXPECT_EQ(reported("spanish"), "1 archivo(s) no se importaron:|la imagen es demasiado grande para abrirla "
                                   "(20000 × 10050 píxeles; el límite es de 200 millones)");
    // The picture over the limit is not imported, so the store holds no photo.
    EXPECT_EQ(reported("done"), "0");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
