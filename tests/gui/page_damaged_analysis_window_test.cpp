// A photo whose stored analysis is damaged (two base values) cannot be
// converted: the develop view says so in the interface language, beside it
// offers the photo's re-analysis, and once analysed again the photo shows.
// Looked at in Spanish, then in English.
#include "tests/gui/PageRun.h"
#include "tests/support/fixtures.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, ADamagedStoredAnalysisIsSaidAndThePhotoCanBeAnalysedAgain) {
    const fs::path roll = work_ / "Carrete 9";
    fs::create_directories(roll);
    const fs::path file = orv::test::writePng(roll / "negativo.png", orv::test::syntheticNegative(600, 400));
    const std::string damaged =
        R"({"base":[0.8,0.5],"ctrlX":[[0,1],[0,1],[0,1]],"ctrlY":[[0,1],[0,1],[0,1]],"bp":0.1,"wp":1.2})";
    const boost::json::array photos = {boost::json::object{
        {"id", "d1"}, {"path", file.string()}, {"filename", "negativo.png"}, {"width", 600}, {"height", 400},
        {"filmStock", "generic"}, {"isNegative", true}, {"densityAnalysis", damaged}}};
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(boost::json::object{{"photos", photos}}));

    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 1, 'the catalog');
  async function refusal(lang) {
    if (document.documentElement.lang !== lang) $('lang').click();
    await until(() => document.documentElement.lang === lang, 'the language');
    if ($('app').dataset.view !== 'develop') { key('Home'); key('d'); }
    else page.develop.render();
    const failed = lang === 'es' ? 'La previa falló: El análisis' : 'The preview failed: The stored';
    await until(() => $('devReanalyse') && $('devStatus').textContent.startsWith(failed), 'the refusal', 60000);
    const s = $('devStatus'), b = $('devReanalyse').getBoundingClientRect(), r = s.getBoundingClientRect();
    return s.textContent + '|' + (b.width > 0 && b.top < r.bottom && b.bottom > r.top);
  }
  await result('es=' + await refusal('es'));
  await fileAppears(@GO1@);
  await result('en=' + await refusal('en'));
  await fileAppears(@GO2@);
  const before = page.develop.stats().renders;
  click($('devReanalyse'));
  await settled(before);
  await page.store.refresh();
  const stored = page.store.photo('d1').densityAnalysis;
  let shape = 'none';
  if (typeof stored === 'string') shape = JSON.parse(stored).base.length;
  await result('mended=' + ($('devStatus').textContent === '') + ' ' + !$('devReanalyse') + ' base=' + shape);
)JS";
    const auto exit = runLooking(driver, {{"es", "damaged-analysis-es"}, {"en", "damaged-analysis-en"}}, "mended");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    EXPECT_EQ(reported("es"), "La previa falló: El análisis guardado de esta foto está dañado: vuelve a analizarla. "
                              "Volver a analizar|true");
    EXPECT_EQ(reported("en"), "The preview failed: The stored analysis of this photo is damaged: analyse it again. "
                              "Analyse again|true");
    // Analysed again: the whole picture has no light table, so the photo goes
    // back to the engine's own analysis (no stored one) and shows.
    EXPECT_EQ(reported("mended"), "true true base=none");
    EXPECT_EQ(pageErrors(), "");
}

// Readable analyses that no conversion can use (a zero film base, a black
// point above the white point, a curve of absurd numbers) are said the same
// way, with the re-analysis beside the words, and the picture of the photo
// shown before (a sound one) does not stay under them: stepping on from it,
// the view holds no picture at all. Analysed again, the photo shows.
TEST_F(PageRun, UnusableStoredAnalysesAreSaidAndNoOtherPhotosPictureStays) {
    const fs::path roll = work_ / "Carrete 10";
    fs::create_directories(roll);
    const auto analysis = [](const char* base, const char* redY, const char* bp, const char* wp) {
        return std::string(R"({"base":[)") + base + R"(],"ctrlX":[[0,1],[0,1],[0,1]],"ctrlY":[[)" + redY +
               R"(],[0,1],[0,1]],"bp":)" + bp + R"(,"wp":)" + wp + "}";
    };
    struct Photo {
        const char* id;
        std::string analysis;  // empty: none stored
    } photos[] = {
        {"sound", ""},
        {"zero-base", analysis("0,0.5,0.3", "0,1", "0.1", "1.2")},
        {"black-above-white", analysis("0.8,0.5,0.3", "0,1", "1.2", "0.1")},
        {"absurd-curve", analysis("0.8,0.5,0.3", "0,1e30", "0.1", "1.2")},
    };
    boost::json::array records;
    for (const Photo& p : photos) {
        const std::string name = std::string(p.id) + ".png";
        const fs::path file = orv::test::writePng(roll / name, orv::test::syntheticNegative(600, 400));
        boost::json::object r{{"id", p.id}, {"path", file.string()}, {"filename", name}, {"width", 600},
                              {"height", 400}, {"filmStock", "generic"}, {"isNegative", true}};
        if (!p.analysis.empty()) r["densityAnalysis"] = p.analysis;
        records.push_back(std::move(r));
    }
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(boost::json::object{{"photos", records}}));

    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 4, 'the catalog');
  if (document.documentElement.lang !== 'en') $('lang').click();
  await until(() => document.documentElement.lang === 'en', 'English');
  const order = page.store.visible().map((p) => p.id).join(',');
  key('Home'); key('d');
  await settled(0);
  const img = $('devImg');
  await result('sound=' + page.develop.currentId() + ' ' + !img.hidden + ' ' + (img.naturalWidth > 0));
  async function refused(id) {
    key('ArrowRight');
    const said = 'The preview failed: The stored analysis of this photo is damaged: analyse it again.';
    await until(() => page.develop.currentId() === id && $('devReanalyse') && $('devStatus').textContent.startsWith(said),
                'the refusal of ' + id, 60000);
    return $('devStatus').textContent + '|' + img.hidden + ' ' + !img.getAttribute('src') + ' '
           + (img.getBoundingClientRect().width === 0);
  }
  await result('zero-base=' + await refused('zero-base'));
  await fileAppears(@GO1@);
  await result('black-above-white=' + await refused('black-above-white'));
  await result('absurd-curve=' + await refused('absurd-curve'));
  await fileAppears(@GO2@);
  const before = page.develop.stats().renders;
  click($('devReanalyse'));
  await settled(before);
  await result('mended=' + order + ' ' + !img.hidden + ' ' + (img.naturalWidth > 0) + ' ' + ($('devStatus').textContent === ''));
)JS";
    const auto exit = runLooking(driver,
                                 {{"zero-base", "damaged-analysis-zero-base", 180s},
                                  {"absurd-curve", "damaged-analysis-absurd-curve"}},
                                 "mended");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    EXPECT_EQ(reported("sound"), "sound true true");
    const std::string said = "The preview failed: The stored analysis of this photo is damaged: analyse it again. "
                             "Analyse again|true true true";
    for (const char* id : {"zero-base", "black-above-white", "absurd-curve"}) EXPECT_EQ(reported(id), said) << id;
    EXPECT_EQ(reported("mended"), "sound,zero-base,black-above-white,absurd-curve true true true");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
