// Corners of the real page: the viewer shows a positive photo as the
// develop view does (upright, not inverted), the roll panel's film field
// follows the photo chosen, and the shortcuts guide opens at its title.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The red ramp of the test picture rises to the right and the green one
// downwards: a picture shown inverted has them falling, one turned has
// them swapped (and its shape upright).
constexpr const char* kRampReader = R"JS(
const ramps = async (img) => {
  const { g, w, h } = await drawn(img);
  const at = (fx, fy) => g.getImageData(Math.round(fx * (w - 1)), Math.round(fy * (h - 1)), 1, 1).data;
  const left = at(0.05, 0.5), right = at(0.95, 0.5), top = at(0.5, 0.05), bottom = at(0.5, 0.95);
  return (w > h ? 'wide' : 'tall') + ' red' + (right[0] > left[0] + 100 ? '↑' : '↓') +
         ' green' + (bottom[1] > top[1] + 100 ? '↑' : '↓');
};
)JS";

// Imports the 900×600 gradient as a positive ('pos' mode) and reads its ramps in the develop view,
// opened with Home then d. It then leaves with Escape, opens the viewer with z and reads them
// again; both readings must agree.
TEST_F(PageRun, ViewerShowsAPositiveAsTheDevelopViewDoes) {
    const fs::path roll = work_ / "positivos";
    fs::create_directories(roll);
    const fs::path file = orv::test::writePng(roll / "print.png", orv::test::gradientImage(900, 600));

    // The ramp reader is prepended so that ramps() is defined in the same script that calls it on
    // devImg and viewerImg.
    const std::string driver = std::string(kRampReader) + R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  await orvAction('importForcePaths', { paths: [@ROLL@ + '/print.png'], modo: 'pos' });
  await page.store.refresh();
  await catalogHas(1);
  const p = page.store.get().photos[0];
  key('Home');
  key('d');
  await settled(0);
  await result('develop=' + p.isNegative + ' ' + (await ramps($('devImg'))));
  key('Escape');
  await sleep(200);
  key('z');
  const vimg = $('viewerImg');
  await until(() => !$('viewer').hidden && vimg.complete && vimg.naturalWidth > 0, 'the viewer picture');
  await result('viewer=' + (await ramps(vimg)));
)JS";
    // 'viewer' is the last result the script reports, so the develop reading is already in when it
    // arrives.
    ASSERT_TRUE(drive(driver, roll, "viewer")) << log();
    // false means the photo is not treated as a negative, wide means 900 over 600 and so not
    // turned, and both arrows up mean not inverted.
    EXPECT_EQ(reported("develop"), "false wide red↑ green↑");
    // The viewer reading carries no isNegative prefix, so only the shape and the two ramps are
    // compared with the develop view.
    EXPECT_EQ(reported("viewer"), "wide red↑ green↑");
    EXPECT_EQ(pageErrors(), "");
}

// Gives each of the two photos its own roll name and film through the panel, then chooses each
// again and reads both fields back.
TEST_F(PageRun, RollFilmFollowsThePhotoAndTheShortcutsGuideOpensAtItsTitle) {
    const fs::path roll = negativeRoll("Carrete pelicula", 2, 300, 200);

    const std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 2);
  const panel = panelBody('rolls');
  const [nameBox, filmBox] = panel.querySelectorAll('input[type="text"]');
  const ids = page.store.get().photos.map((p) => p.id);
  // The roll name field is known to follow the chosen photo: once it shows
  // the photo's roll, the panel has taken the photo.
  const choose = async (id) => {
    click(document.querySelector(`.thumb[data-id="${id}"]`));
    const roll = () => page.store.photo(id).roll || '';
    await until(() => page.store.selection().includes(id) && nameBox.value === roll(), 'the chosen photo');
    await sleep(300);
  };
  // Each photo its own roll and film, given through the panel.
  const give = async (id, name, film) => {
    await choose(id);
    nameBox.value = name;
    filmBox.value = film;
    click([...panel.querySelectorAll('button')].find((b) => b.textContent === 'Assign'));
    await until(() => page.store.photo(id).pelicula === film, 'the film of ' + name);
  };
  await give(ids[0], 'Rollo A', 'Portra 400');
  await give(ids[1], 'Rollo B', 'HP5');
  const shown = [];
  for (const id of [ids[0], ids[1]]) {
    await choose(id);
    shown.push(nameBox.value + '/' + filmBox.value);
  }
  await result('film=' + shown.join('|'));

  // The guide is longer than the window: it opens with its title in view.
  window.openShortcutsModal();
  await sleep(300);
  const title = $('modalSheet').querySelector('h2').getBoundingClientRect();
  await result('guide=' + $('modal').scrollTop + ' ' + (title.top >= 0 && title.bottom <= window.innerHeight) + ' ' +
               ($('modal').scrollHeight > $('modal').clientHeight));
)JS";
    ASSERT_TRUE(drive(driver, roll, "guide")) << log();
    // If the film field kept the last value assigned, the readings would be Rollo A/HP5|Rollo
    // B/HP5, and this check fails on the first photo.
    EXPECT_EQ(reported("film"), "Rollo A/Portra 400|Rollo B/HP5");
    // Scroll offset 0, title within the window, and a modal taller than its visible height, so the
    // first two checks are made on a guide that could scroll.
    EXPECT_EQ(reported("guide"), "0 true true");
    // Any error the page raised during the run makes this string non-empty and fails the test.
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
