// The developing tools panel in the develop view of the real page: Orient
// turns a landscape lying on its side, auto balance on a positive answers
// its error in words, Bake writes the baked TIFF, and a dropper click on the
// panel's picture becomes the photo's temperature and tint.
#include "tests/gui/PageRun.h"

#include <cmath>

#include "imaging/geometry/Geometry.h"
#include "tests/support/frame_fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bright blue sky over darker textured green ground, horizon at 45 %.
orv::imaging::Image landscape(int w, int h) {
    // The image is w × h with four floats per pixel, as the pixel pointer's use shows: three
    // colour channels and alpha. For landscape(600, 400) the sky fills rows 0 to 179 and the
    // ground the remaining 220 rows.
    orv::imaging::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            // int(h * 0.45) truncates, so for h = 400 the horizon is row 180 and every row above
            // it is one flat sky colour.
            if (y < int(h * 0.45)) {
                p[0] = 0.55f, p[1] = 0.75f, p[2] = 0.95f;
            } else {
                // (x * 7 + y * 13) % 5 is 0 to 4, so t is one of 0, 0.05, 0.1, 0.15 or 0.2. The
                // ground's red therefore stays between 0.15 and 0.35 and its blue between 0.1 and
                // 0.3, always darker than the sky.
                const float t = 0.05f * float((x * 7 + y * 13) % 5);
                p[0] = 0.15f + t, p[1] = 0.3f + t, p[2] = 0.1f + t;
            }
            // Alpha is 1 on every pixel, sky and ground alike.
            p[3] = 1;
        }
    return img;
}

// Each await result('key=…') in the script is read back here by reported("key"). The script's
// clicks wait for the panel to be idle, meaning the Orient button is enabled and the reply no
// longer starts with Working, so each tool's answer is read only once it is final.
TEST_F(PageRun, DevelopToolsOrientBakeAndDropper) {
    const fs::path roll = work_ / "paisaje";
    fs::create_directories(roll);
    // Turned a quarter counterclockwise: the sky lies on the left.
    orv::test::writePng(roll / "side.png", orv::imaging::rotate90Steps(landscape(600, 400), 3));

    // The dropper step clicks at 15 % of the picture's height. On the upright picture that point
    // is in the sky, because the sky ends at 45 %.
    const std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 1);
  key('Home');
  const id = page.store.get().photos[0].id;
  // The picture is a positive; the Photo menu says so if the import guessed otherwise.
  if (page.store.photo(id).isNegative) await window.marcarPolaridad(false);
  key('d');
  let n = await settled(0);
  const img = $('devImg');
  await result('before=' + img.naturalWidth + 'x' + img.naturalHeight);

  const panel = panelBody('develop-tools');
  const out = panel.querySelector('.panel-reply');
  const tool = (k) => panel.querySelector('[data-tool="' + k + '"]');
  const idle = () => !tool('orient').disabled && !out.textContent.startsWith('Working');

  click(tool('orient'));
  await until(() => idle() && out.textContent.startsWith('Turned'), 'the turn', 60000);
  n = await settled(n);
  await result('oriented=' + out.textContent + '|' + page.store.photo(id).rotate90 + '|' + img.naturalWidth + 'x' + img.naturalHeight);

  // Auto balance is for negatives: the refusal is shown in words.
  click(tool('autoWB'));
  await until(() => idle() && out.textContent.startsWith('Error: '), 'the refusal', 60000);
  await result('autoWB=' + out.textContent);

  click(tool('bake'));
  await until(() => idle() && out.textContent.startsWith('Baked: '), 'the bake', 120000);
  await result('baked=' + out.textContent.slice('Baked: '.length) + '|' + (page.store.photo(id).bakedPath || ''));

  click(tool('dropper'));
  const pic = await until(() => panel.querySelector('.panel-pictures img'), 'the dropper picture');
  await until(() => idle() && pic.complete && pic.naturalWidth > 0 && out.textContent.startsWith('Click'), 'the picture to load');
  const r = pic.getBoundingClientRect();
  // High on the upright picture: the blue sky.
  click(pic, { clientX: r.left + r.width * 0.5, clientY: r.top + r.height * 0.15 });
  await until(() => idle() && out.textContent.startsWith('Balance: '), 'the sample', 60000);
  await until(() => 'temperature' in page.develop.stats().edits, 'the develop view to take the balance');
  n = await settled(n);
  const stored = JSON.parse(page.store.photo(id).edits || '{}');
  await result('dropper=' + out.textContent + '|' + stored.temperature + ' ' + stored.tint + '|' +
               page.develop.stats().edits.temperature + '|' + $('sl-temperature').value);
)JS";
    // The last argument names the script's final result, "dropper".
    ASSERT_TRUE(drive(driver, roll, "dropper")) << log();

    // rotate90Steps(landscape(600, 400), 3) swaps the sides, so the file as written is 400 wide by
    // 600 tall.
    EXPECT_EQ(reported("before"), "400x600") << log();
    const std::string oriented = reported("oriented");
    // rfind(prefix, 0) == 0 is a starts-with test. The reply must say one quarter turn, and the
    // stored rotate90 must be 1.
    EXPECT_EQ(oriented.rfind("Turned 1 quarter turn|1|", 0), 0u) << oriented;
    // After the turn the displayed picture is landscape again, 600 × 400.
    EXPECT_NE(oriented.find("|600x400"), std::string::npos) << oriented;
    // The refusal reaches the reply as the raw error identifier after "Error: ".
    EXPECT_EQ(reported("autoWB"), "Error: es_positivo");

    const std::string baked = reported("baked");
    const std::string file = baked.substr(0, baked.find('|'));
    EXPECT_EQ(baked.substr(baked.find('|') + 1), file);
    // The baked file sits in a directory named baked, has a .tiff extension and exists on disk.
    EXPECT_EQ(fs::path(file).parent_path().filename(), "baked");
    EXPECT_EQ(fs::path(file).extension(), ".tiff");
    EXPECT_TRUE(fs::exists(file)) << file;

    // The reply's temperature and tint are what the record and the view hold.
    const std::string dropper = reported("dropper");
    // The dropper result holds four fields separated by '|': the reply text, the stored
    // "temperature tint" pair, the develop view's temperature and the slider's value.
    std::istringstream parts(dropper);
    std::string said, storedPair, viewTemp, sliderTemp;
    std::getline(parts, said, '|');
    std::getline(parts, storedPair, '|');
    std::getline(parts, viewTemp, '|');
    std::getline(parts, sliderTemp, '|');
    const std::string temp = storedPair.substr(0, storedPair.find(' ')), tint = storedPair.substr(storedPair.find(' ') + 1);
    // The reply must quote exactly the stored numbers, so its rounding matches the record's.
    EXPECT_EQ(said, "Balance: " + temp + " K · " + tint) << dropper;
    // A sample of the blue sky has to move the temperature off 6500.
    EXPECT_NE(temp, "6500");
    EXPECT_EQ(viewTemp, temp);
    // The slider shows the temperature in steps of 50. For example, 7230 / 50 = 144.6 rounds to
    // 145, giving 7250.
    EXPECT_EQ(number(sliderTemp), std::round(number(temp) / 50) * 50) << dropper;
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(PageRun, DevelopToolsBasePickedByHandBecomesThePhotosFilmBase) {
    const fs::path roll = work_ / "base";
    fs::create_directories(roll);
    // framedNegative({}) is the fixture with its default settings. The driver treats the picture's
    // middle as image and its edge, 4 % in from the left, as clear film base.
    orv::test::writeTiff(roll / "framed.tif", orv::test::framedNegative({}));

    const std::string driver = R"JS(
  let n = await developFirst(@ROLL@);
  const id = page.store.get().photos[0].id;
  const panel = panelBody('develop-tools');
  const out = panel.querySelector('.panel-reply');
  const idle = () => !panel.querySelector('[data-tool="base"]').disabled && !out.textContent.startsWith('Working');
  click(panel.querySelector('[data-tool="base"]'));
  const pic = await until(() => panel.querySelector('.panel-pictures img'), 'the base picture');
  await until(() => idle() && pic.complete && pic.naturalWidth > 0 && out.textContent.startsWith('Click'), 'the picture to load');
  const at = (x, y) => { const r = pic.getBoundingClientRect();
                         click(pic, { clientX: r.left + r.width * x, clientY: r.top + r.height * y }); };
  // The middle of the picture is no film base; the clear film around it is.
  at(0.5, 0.5);
  await until(() => idle() && !out.textContent.startsWith('Working') && !out.textContent.startsWith('Click'), 'the first answer', 60000);
  await result('picture=' + out.textContent + '|' + (page.store.photo(id).convParams || ''));
  at(0.04, 0.5);
  await until(() => idle() && out.textContent.startsWith('Base: '), 'the base', 60000);
  await until(() => page.store.photo(id).convParams, 'the stored base');
  n = await settled(n);
  const c = JSON.parse(page.store.photo(id).convParams);
  await result('base=' + out.textContent + '|' + [c.baseR, c.baseG, c.baseB].map((v) => v.toFixed(4)).join(' '));
)JS";
    // The run ends when the script reports "base".
    ASSERT_TRUE(drive(driver, roll, "base")) << log();

    const std::string picture = reported("picture");
    // The first click, on the middle, gets some answer other than a base.
    EXPECT_EQ(picture.find("Base: "), std::string::npos) << picture;
    EXPECT_EQ(picture.back(), '|') << picture;  // nothing stored
    // The base shown is the one stored, and it is the fixture's orange.
    const std::string base = reported("base");
    // This is an ASSERT, so the substr calls below never run on a reply without the "Base: "
    // prefix.
    ASSERT_EQ(base.rfind("Base: ", 0), 0u) << base;
    // The 6 skips "Base: ", and the shown base ends at " · ". The stored values come from the
    // script's toFixed(4), so the reply must show the same four-decimal, space-separated text.
    const std::string shown = base.substr(6, base.find(" · ") - 6), stored = base.substr(base.find('|') + 1);
    EXPECT_EQ(shown, stored) << base;
    std::istringstream rgb(stored);
    double r = 0, g = 0, b = 0;
    rgb >> r >> g >> b;
    // The ordering r > g > b > 0 is what makes the stored base orange.
    EXPECT_GT(r, g);
    EXPECT_GT(g, b);
    EXPECT_GT(b, 0.0);
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
