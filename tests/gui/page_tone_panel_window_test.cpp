// The tone panel in the develop view of the real page: a master curve point
// raised is stored with the edits the develop view had not written yet and
// brightens the preview; a mask added and placed by a click on the picture
// is stored where the click fell.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, ToneCurveAndMaskChangeTheStoredEditsAndThePreview) {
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
  const curve = await until(() => panel.querySelector('input[data-key="cm2y"]'), 'the curve controls');
  curve.value = '0.8';
  curve.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => edits().cm2y === 0.8, 'the curve to be stored');
  await until(() => page.develop.stats().edits.cm2y === 0.8, 'the develop view to take the curve');
  n = await settled(n);
  await result('curve=' + JSON.stringify(edits()) + ' ' + (await mean(img) - m0).toFixed(2));

  [...panel.querySelectorAll('button')].find((b) => b.textContent === 'Add mask').click();
  await until(() => edits().maskCount === 1, 'the mask');
  const r = img.getBoundingClientRect();
  img.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: r.left + r.width * 0.25,
                                                      clientY: r.top + r.height * 0.75 }));
  await until(() => edits().mask0cx !== undefined, 'the mask centre');
  n = await settled(n);
  const e = edits();
  await result('mask=' + e.mask0cx.toFixed(2) + ' ' + e.mask0cy.toFixed(2) + ' ' + e.mask0exposure + ' ' +
               panel.querySelectorAll('fieldset.tone-mask').length + ' ' + e.cm2y);
)JS";
    ASSERT_TRUE(drive(driver, roll, "mask")) << log();

    const std::string curve = reported("curve");
    EXPECT_NE(curve.find("\"contrast\":0.5"), std::string::npos) << curve;
    EXPECT_NE(curve.find("\"cm2y\":0.8"), std::string::npos) << curve;
    EXPECT_GT(number(curve.substr(curve.rfind(' ') + 1)), 5.0) << curve;
    EXPECT_EQ(reported("mask"), "0.25 0.75 0.5 1 0.8");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
