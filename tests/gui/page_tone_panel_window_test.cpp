// The tone panel in the develop view of the real page: its blacks raised
// are stored with the edits the develop view had not written yet and
// brighten the preview; a mask placed by a click on the picture is stored
// where the click fell, beside the tone panel's change.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, ToneBlacksAndMaskChangeTheStoredEditsAndThePreview) {
    const fs::path roll = negativeRoll("tono", 1, 900, 600);

    const std::string driver = R"JS(
  let n = await developFirst(@ROLL@);
  const img = $('devImg');
  const id = page.store.get().photos[0].id;
  const edits = () => JSON.parse(page.store.photo(id).edits || '{}');
  const m0 = await mean(img);

  // A develop slider moved just before: not yet written when the curve changes.
  const contrast = $('sl-contrast');
  contrast.value = '0.5';
  contrast.dispatchEvent(new Event('input', { bubbles: true }));
  contrast.dispatchEvent(new Event('change', { bubbles: true }));

  const panel = panelBody('tone');
  const blacks = await until(() => panel.querySelector('input[data-key="blacks"]'), 'the tone controls');
  blacks.value = '2';
  blacks.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => edits().blacks === 2, 'the blacks to be stored');
  await until(() => page.develop.stats().edits.blacks === 2, 'the develop view to take the blacks');
  n = await settled(n);
  await result('curve=' + JSON.stringify(edits()) + ' ' + (await mean(img) - m0).toFixed(2));

  const masks = panelBody('masks');
  masks.querySelector('button[data-tool="radial"]').click();
  const r = img.getBoundingClientRect();
  for (const type of ['pointerdown', 'pointerup'])
    $('devBox').dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 2, button: 0, clientX: r.left + r.width * 0.25,
                                                       clientY: r.top + r.height * 0.75 }));
  await until(() => page.develop.stats().edits.mask0cx !== undefined, 'the mask centre');
  n = await settled(n);
  await page.develop.flush();
  await page.store.refresh();
  const e = edits();
  await result('mask=' + e.mask0cx.toFixed(2) + ' ' + e.mask0cy.toFixed(2) + ' ' + e.mask0exposure + ' ' +
               masks.querySelectorAll('.mask-list button').length + ' ' + e.blacks);
)JS";
    ASSERT_TRUE(drive(driver, roll, "mask")) << log();

    const std::string curve = reported("curve");
    EXPECT_NE(curve.find("\"contrast\":0.5"), std::string::npos) << curve;
    EXPECT_NE(curve.find("\"blacks\":2"), std::string::npos) << curve;
    EXPECT_GT(number(curve.substr(curve.rfind(' ') + 1)), 5.0) << curve;
    EXPECT_EQ(reported("mask"), "0.25 0.75 1 1 2");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
