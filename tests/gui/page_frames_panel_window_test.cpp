// The frames panel in the develop view of the real page: the white border
// style stored with the photo's edits makes the framed preview larger than
// the photo, white at its edge, keeps the edits the develop view had not
// written yet, and the develop view shows the frame too.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, WhiteBorderStyleFramesThePreview) {
    const fs::path roll = negativeRoll("marcos", 1, 900, 600);

    const std::string driver = R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg');
  const id = page.store.get().photos[0].id;
  const aspect = () => (img.naturalWidth / img.naturalHeight).toFixed(3);
  await result('before=' + aspect());
  // The colour of one pixel near the top left corner of a shown picture.
  const corner = async (pic) => [...(await drawn(pic)).g.getImageData(2, 2, 1, 1).data.slice(0, 3)].join(',');

  // An exposure just set in the develop view, not yet written when the frame is applied.
  const exposure = $('sl-exposure');
  exposure.value = '0.5';
  exposure.dispatchEvent(new Event('input', { bubbles: true }));
  exposure.dispatchEvent(new Event('change', { bubbles: true }));

  const panel = panelBody('frames');
  const style = panel.querySelector('select[data-key="frameStyle"]');
  style.value = '1';
  style.dispatchEvent(new Event('change', { bubbles: true }));
  click(panel.querySelector('[data-action="applyFrame"]'));
  const status = panel.querySelector('.panel-reply');
  const pic = panel.querySelector('img[data-role="framePreview"]');
  await until(() => status.textContent === 'Frame saved' && pic.complete && pic.naturalWidth > 0, 'the framed preview');
  await until(() => page.develop.stats().edits.frameStyle === 1, 'the develop view to take the frame');
  n = await settled(n);
  const e = JSON.parse(page.store.photo(id).edits || '{}');
  await result('framed=' + e.frameStyle + ' ' + e.frameWidth + ' ' + e.exposure + '|' + pic.naturalWidth + 'x' + pic.naturalHeight + '|' +
               (await corner(pic)) + '|' + aspect() + '|' + (await corner(img)) + '|' + style.value);
)JS";
    ASSERT_TRUE(drive(driver, roll, "framed")) << log();

    EXPECT_EQ(reported("before"), "1.500");
    std::istringstream parts(reported("framed"));
    std::vector<std::string> f;
    for (std::string p; std::getline(parts, p, '|');) f.push_back(p);
    ASSERT_EQ(f.size(), 6u) << reported("framed");
    EXPECT_EQ(f[0], "1 3 2.28");  // the develop view's exposure (half a stop) kept
    // The 900 x 600 photo gains a border on every side.
    const int w = std::stoi(f[1].substr(0, f[1].find('x'))), h = std::stoi(f[1].substr(f[1].find('x') + 1));
    EXPECT_GT(w, 900);
    EXPECT_GT(h, 600);
    for (const std::string& rgb : {f[2], f[4]}) {
        std::istringstream c(rgb);
        for (std::string v; std::getline(c, v, ',');) EXPECT_GE(std::stoi(v), 240) << rgb;
    }
    EXPECT_NE(f[3], "1.500");  // the border changes the shape shown
    EXPECT_EQ(f[5], "1");      // the controls keep showing the stored frame
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
