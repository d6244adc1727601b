// A photo whose disk fails a read in the middle of its original: the develop
// view and the export sheet say that the file cannot be read, in the chosen
// language, instead of the host's inner words. And one whose original is no
// longer on its disk: the develop view says so in the chosen language.
#include "tests/gui/PageRun.h"
#include "tests/support/fixtures.h"
#include "platform/json.h"
#include "platform/paths.h"

#include <random>

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A catalog of the one photo `id` of `file`, a picture of 600 x 400, and
// the page in English.
void onePhotoCatalog(const char* id, const fs::path& file) {
    const boost::json::array photos = {boost::json::object{
        {"id", id}, {"path", file.string()}, {"filename", file.filename().string()}, {"width", 600},
        {"height", 400}, {"filmStock", "generic"}, {"isNegative", false}}};
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(boost::json::object{{"photos", photos}}));
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en"})");
}

// The page's part of both tests: `previewFailed(lang, failed)` shows the
// photo in the develop view in `lang` and waits until its status starts with
// `failed`, the preview's failure; it gives the status.
constexpr const char* kPreviewFailed = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 1, 'the catalog');
  async function previewFailed(lang, failed) {
    if (document.documentElement.lang !== lang) $('lang').click();
    await until(() => document.documentElement.lang === lang, 'the language');
    if ($('app').dataset.view !== 'develop') { key('Home'); key('d'); }
    else page.develop.render();
    await until(() => $('devStatus').textContent.startsWith(failed), 'the preview\'s words', 60000);
    return $('devStatus').textContent;
  }
)JS";

TEST_F(PageRun, APhotoWhoseDiskFailsAReadIsSaidUnreadable) {
    const fs::path roll = work_ / "Carrete 3";
    fs::create_directories(roll);
    // A picture under noise, so the middle of the file is its pixels.
    orv::imaging::Image picture = orv::test::gradientImage(600, 400);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> grain(-0.2f, 0.2f);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            for (int c = 0; c < 3; ++c) picture.pixel(x, y)[c] = std::clamp(picture.pixel(x, y)[c] + grain(rng), 0.f, 1.f);
    const fs::path file = orv::test::writeJpeg(roll / "escena.jpg", picture);
    const auto size = fs::file_size(file);
    onePhotoCatalog("u1", file);
    const fs::path exports = fs::path(std::getenv("HOME")) / "Exportadas";
    fs::create_directories(exports);
    ::setenv("LANGUAGE", "en", 1);
    // The application reads the file through a disk that fails its middle.
    ::setenv("LD_PRELOAD", orv::test::inBuildTree(ORV_FAILING_DISK_PRELOAD), 1);
    ::setenv("ORV_FAILING_FILE", file.c_str(), 1);
    ::setenv("ORV_FAILING_FROM", std::to_string(size * 3 / 10).c_str(), 1);
    ::setenv("ORV_FAILING_TO", std::to_string(size * 6 / 10).c_str(), 1);

    std::string driver = std::string(kPreviewFailed) + R"JS(
  async function said(lang) {
    const preview =
        await previewFailed(lang, lang === 'es' ? 'La previa falló: no se puede' : 'The preview failed: the file');
    $('export').click();
    await until(() => !$('exportSheet').hidden, 'the export sheet');
    const field = $('exportDir');
    field.value = @EXPORTS@;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await until(() => !$('exportGo').disabled, 'Export to be offered');
    $('exportGo').click();
    await until(() => $('exportResult').textContent.includes('escena'), 'the export\'s words', 120000);
    return preview + '|' + $('exportResult').textContent.trim();
  }
  await result('en=' + await said('en'));
  await fileAppears(@GO1@);
  $('exportCancel').click();
  await result('es=' + await said('es'));
  await fileAppears(@GO2@);
  await result('done=' + $('exportResult').className);
)JS";
    replaceAll(driver, "@EXPORTS@", "'" + exports.string() + "'");
    const auto exit = runLooking(driver, {{"en", "unreadable-original-en"}, {"es", "unreadable-original-es"}}, "done");
    for (const char* v : {"LD_PRELOAD", "ORV_FAILING_FILE", "ORV_FAILING_FROM", "ORV_FAILING_TO", "LANGUAGE"})
        ::unsetenv(v);
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);
    EXPECT_EQ(reported("en"), "The preview failed: the file cannot be read: the disk failed to read it|"
                              "escena.jpg: Could not export: the file cannot be read: the disk failed to read it");
    EXPECT_EQ(reported("es"), "La previa falló: no se puede leer el archivo: el disco falló al leerlo|"
                              "escena.jpg: No se pudo exportar: no se puede leer el archivo: el disco falló al leerlo");
    EXPECT_EQ(reported("done"), "err");
    EXPECT_TRUE(fs::is_empty(exports));
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(PageRun, APhotoWhoseOriginalIsGoneIsSaidInThePagesLanguage) {
    const fs::path gone = work_ / "Carrete 4" / "ausente.jpg";
    onePhotoCatalog("g1", gone);
    const std::string driver = std::string(kPreviewFailed) + R"JS(
  async function said(lang) {
    return await previewFailed(lang, lang === 'es' ? 'La previa falló: ' : 'The preview failed: ');
  }
  await result('en=' + await said('en'));
  await fileAppears(@GO1@);
  await result('es=' + await said('es'));
  await fileAppears(@GO2@);
  await result('done=' + $('devStatus').className);
)JS";
    const auto exit = runLooking(driver, {{"en", "original-gone-en"}, {"es", "original-gone-es"}}, "done");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);
    EXPECT_EQ(reported("en"), "The preview failed: the original is not on disk");
    EXPECT_EQ(reported("es"), "La previa falló: el original no está en disco");
    EXPECT_EQ(reported("done"), "err");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
