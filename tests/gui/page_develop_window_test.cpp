// The page in the real window: a generated roll is dropped on it, a photo is
// developed with the page's own slider, before/after and undo work on the
// picture shown, the viewer opens at the window's size, the export sheet
// writes the file, and the edit is still there after a relaunch.
#include "tests/gui/PageRun.h"

#include "tests/support/fixtures.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One long script drives the whole session, and the test waits only for its last result,
// "exported". A second launch then checks that the exposure edit survived.
TEST_F(PageRun, DevelopsAPhotoThroughThePageAndKeepsTheEdit) {
    const fs::path roll = work_ / "Carrete 7";
    fs::create_directories(roll);
    // The first is larger than the window, so the preview and the viewer are
    // sized by the view and not by the picture.
    orv::test::writeTiff(roll / "neg1.tif", orv::test::syntheticNegative(2400, 1600));
    // The other two photos are 600 × 400, the same 1.5 aspect as the first. The arrow-key check
    // expects 1.50 for neg2.tif.
    for (int i = 2; i <= 3; ++i)
        orv::test::writeTiff(roll / ("neg" + std::to_string(i) + ".tif"), orv::test::syntheticNegative(600, 400));
    // The export folder lives under HOME. After exportChoose, the script waits for exportDir to
    // equal this path, which the same string is substituted for as @OUT@.
    const fs::path out = fs::path(std::getenv("HOME")) / "Exportadas";
    fs::create_directories(out);
    ::setenv("ORV_TEST_PANEL_ANSWER", out.c_str(), 1);

    // Results are written in order: progress, selected, view, fitted and the means come first.
    // Each settled(n) call waits past the previous render count, so a mean is never taken from a
    // stale picture.
    std::string driver = R"JS(
  let progress = '';
  on('_orvProgress', (done, total) => { progress = done + '/' + total; });
  await until(() => page.store.get().loaded, 'the first listing');
  window._orvHandleDrop([@ROLL@]);
  await catalogHas(3);
  await until(() => $('progress').hidden, 'the progress bar to go');
  await result('progress=' + progress);
  key('Home');
  const first = page.store.get().photos[0];
  await result('selected=' + (page.store.selection().join(',') === first.id));
  key('d');
  await result('view=' + $('app').dataset.view);
  let n = await settled(0);
  const img = $('devImg'), dpr = window.devicePixelRatio || 1;
  const box = $('devBox');
  // Fitted to the box in device pixels: one side fills it, neither exceeds it.
  const fits = img.naturalWidth <= Math.round(box.clientWidth * dpr) && img.naturalHeight <= Math.round(box.clientHeight * dpr) &&
    (img.naturalWidth === Math.round(box.clientWidth * dpr) || img.naturalHeight === Math.round(box.clientHeight * dpr));
  await result('fitted=' + fits);
  const m0 = await mean(img);
  await result('mean0=' + m0.toFixed(2));

  // The photographer drags exposure to +1 and lets go.
  const slider = $('sl-exposure');
  for (const v of ['0.25', '0.5', '0.75', '1']) { slider.value = v; slider.dispatchEvent(new Event('input', { bubbles: true })); await sleep(10); }
  slider.dispatchEvent(new Event('change', { bubbles: true }));
  n = await settled(n);
  const m1 = await mean(img);
  await result('mean1=' + m1.toFixed(2));
  await result('sent=' + page.develop.stats().sent);

  // The record gets the edit once the page has written it.
  await page.develop.flush();
  const probe = await orvAction('updatePhotoMeta', { photoId: '-', field: 'edits', value: '' }).catch((e) => e.message);
  await result('meta=' + (probe === 'no_disponible' ? 'unbuilt' : 'built'));

  key('b');
  n = await settled(n);
  await result('before=' + (await mean(img)).toFixed(2) + ' flag=' + img.dataset.before);
  key('b');
  n = await settled(n);
  await result('after=' + (await mean(img)).toFixed(2));

  key('z', { ctrlKey: true });
  n = await settled(n);
  await result('undone=' + (await mean(img)).toFixed(2) + ' slider=' + slider.value);
  key('Z', { ctrlKey: true, shiftKey: true });
  n = await settled(n);
  await result('redone=' + (await mean(img)).toFixed(2) + ' slider=' + slider.value);
  // A double click puts the slider back to its neutral value; undo brings the edit back.
  slider.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  n = await settled(n);
  await result('reset=' + (await mean(img)).toFixed(2) + ' slider=' + slider.value);
  key('z', { ctrlKey: true });
  n = await settled(n);

  // The histogram of the answer is drawn in colour.
  const hd = $('histogram').getContext('2d').getImageData(0, 0, 256, 100).data;
  let lit = 0;
  for (let i = 0; i < hd.length; i += 4) if (hd[i] + hd[i + 1] + hd[i + 2] > 90) lit++;
  await result('histogram=' + (lit > 1000));

  // A quarter turn makes the landscape picture upright; the crop's corner
  // handle narrows it; undo takes both back.
  const aspect = () => (img.naturalWidth / img.naturalHeight).toFixed(2);
  const a0 = aspect();
  $('devRotR').click();
  n = await settled(n);
  const a1 = aspect();
  $('devCrop').click();
  n = await settled(n);
  const se = document.querySelector('#cropFrame .se'), frame = $('cropFrame');
  const r = se.getBoundingClientRect(), iw = img.getBoundingClientRect().width;
  const at = (type, el, x) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, clientX: x, clientY: r.top + 7 }));
  at('pointerdown', se, r.left + 7);
  at('pointermove', frame, r.left + 7 - 0.4 * iw);
  at('pointerup', frame, r.left + 7 - 0.4 * iw);
  $('devCrop').click();
  n = await settled(n);
  const a2 = aspect();
  key('z', { ctrlKey: true });
  n = await settled(n);
  key('z', { ctrlKey: true });
  n = await settled(n);
  await result('geometry=' + a0 + ' ' + a1 + ' ' + a2 + ' ' + aspect() + ' slider=' + slider.value);
  await page.develop.flush();

  key('z');
  const vimg = $('viewerImg');
  await until(() => vimg.complete && vimg.naturalWidth > 0 && !$('viewer').hidden, 'the viewer picture');
  const W = Math.round(window.innerWidth * dpr), H = Math.round(window.innerHeight * dpr);
  await result('viewer=' + (Math.max(vimg.naturalWidth / W, vimg.naturalHeight / H)).toFixed(3));
  // A click zooms to 100 % keeping the point under the pointer where it was.
  const before = vimg.getBoundingClientRect();
  const px = before.left + before.width * 0.3, py = before.top + before.height * 0.6;
  const zoomed = new Promise((r) => vimg.addEventListener('orv-zoomed', r, { once: true }));
  $('viewer').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1, clientX: px, clientY: py }));
  $('viewer').dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, clientX: px, clientY: py }));
  await zoomed;
  const after = vimg.getBoundingClientRect();
  await result('zoom=' + ((px - after.left) / after.width).toFixed(3) + ' ' + ((py - after.top) / after.height).toFixed(3) +
               ' ' + (after.width * dpr / vimg.naturalWidth).toFixed(3) + ' ' + vimg.naturalWidth);
  // Dragging pans by the pointer's travel.
  const v = $('viewer');
  v.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1, clientX: 500, clientY: 400 }));
  v.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerId: 1, clientX: 440, clientY: 370 }));
  v.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, clientX: 440, clientY: 370 }));
  const panned = vimg.getBoundingClientRect();
  await result('pan=' + Math.round(panned.left - after.left) + ',' + Math.round(panned.top - after.top));
  key('Escape');
  await result('viewerClosed=' + $('viewer').hidden);

  // The arrow keys move the develop view along the roll and back.
  key('ArrowRight');
  n = await settled(0);
  const second = $('devName').textContent + ' ' + (img.naturalWidth / img.naturalHeight).toFixed(2);
  key('ArrowLeft');
  n = await settled(0);
  await result('arrows=' + second + ' ' + $('devName').textContent + ' ' + $('sl-exposure').value);

  $('export').click();
  await until(() => !$('exportSheet').hidden, 'the export sheet');
  $('exportChoose').click();
  await until(() => $('exportDir').value === @OUT@ && !$('exportGo').disabled, 'the export folder, allowed');
  const f = $('exportForm').elements;
  f.format.value = 'jpeg';
  f.resizeMode.value = 'longedge';
  f.longEdge.value = '400';
  const exported = new Promise((r) => $('exportResult').addEventListener('orv-exported', (e) => r(e.detail), { once: true }));
  $('exportGo').click();
  const d = await exported;
  await result('exported=' + d.done.join(',') + ' failed=' + d.failed.length);
)JS";
    // put replaces only the first occurrence and wraps the value in single quotes, turning it into
    // a JavaScript string literal. Each placeholder appears once in the script.
    auto put = [&](const std::string& key, const std::string& value) {
        driver.replace(driver.find(key), key.size(), "'" + value + "'");
    };
    put("@ROLL@", roll.string());
    put("@OUT@", out.string());

    // A positive pid means the page was launched. finish() later returns its exit code.
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    // The script must reach its last result within 240 s, or the log is printed.
    ASSERT_TRUE(waitForResult("exported", 240s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");

    // The last _orvProgress call before the bar hides must report all three photos done.
    EXPECT_EQ(reported("progress"), "3/3");
    EXPECT_EQ(reported("selected"), "true");
    EXPECT_EQ(reported("view"), "develop");
    EXPECT_EQ(reported("fitted"), "true");
    // The means are the picture's average pixel value. The ASSERT on m0 makes sure the unedited
    // picture is not nearly black before any lift is compared.
    const double m0 = number(reported("mean0")), m1 = number(reported("mean1"));
    // +1 on the slider is one stop (stored as 3.49, the pipeline's slider
    // value whose 1.2 × smoothSlider(v, 1/5) is 1 EV): a clear lift.
    ASSERT_GT(m0, 20.0) << log();
    EXPECT_GT(m1, m0 + 1.0) << log();
    // Before/after shows the unedited picture; undo brings it back too.
    EXPECT_NEAR(number(reported("before").substr(0, reported("before").find(' '))), m0, 0.5);
    EXPECT_NE(reported("before").find("flag=1"), std::string::npos);
    EXPECT_NEAR(number(reported("after")), m1, 0.5);
    EXPECT_NEAR(number(reported("undone").substr(0, reported("undone").find(' '))), m0, 0.5);
    // Undo moves the slider back to 0, redo returns it to 1, and the double-click reset shows 0
    // again with the unedited mean.
    EXPECT_NE(reported("undone").find("slider=0"), std::string::npos);
    EXPECT_NE(reported("redone").find("slider=1"), std::string::npos);
    EXPECT_NEAR(number(reported("reset").substr(0, reported("reset").find(' '))), m0, 0.5);
    EXPECT_NE(reported("reset").find("slider=0"), std::string::npos);
    // The second photo opens with its own (empty) edits; back on the first, its edit is there.
    EXPECT_EQ(reported("arrows"), "neg2.tif 1.50 neg1.tif 1");
    // A lit pixel is one whose colour channels sum to more than 90. More than 1000 of the canvas's
    // 25,600 pixels must be lit.
    EXPECT_EQ(reported("histogram"), "true");
    // 2400 × 1600: 1.50 as imported, 0.67 turned, about 0.37 once the crop
    // keeps half the width and 0.9 of the height, 1.50 after two undos that
    // leave the exposure edit in place.
    {
        std::istringstream g(reported("geometry"));
        double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        std::string sliderText;
        g >> a0 >> a1 >> a2 >> a3 >> sliderText;
        EXPECT_NEAR(a0, 1.5, 0.01);
        EXPECT_NEAR(a1, 0.667, 0.01);
        // 0.5 / 0.9 × 0.667 is about 0.370, and the tolerance is wider than the others to allow
        // for the handle drag.
        EXPECT_NEAR(a2, 0.5 / 0.9 * 0.667, 0.03);
        EXPECT_NEAR(a3, 1.5, 0.01);
        EXPECT_EQ(sliderText, "slider=1");
    }
    // The larger of the two ratios between the viewer picture and the window in device pixels must
    // be 1, so the picture fills the window along one side.
    EXPECT_NEAR(number(reported("viewer")), 1.0, 0.003);
    {
        // 0.3 and 0.6 of the picture stay under the pointer; one picture pixel per device pixel;
        // the 2400-pixel original, larger than the window.
        std::istringstream z(reported("zoom"));
        double fx = 0, fy = 0, scale = 0;
        int natural = 0;
        z >> fx >> fy >> scale >> natural;
        EXPECT_NEAR(fx, 0.3, 0.01);
        EXPECT_NEAR(fy, 0.6, 0.01);
        EXPECT_NEAR(scale, 1.0, 0.01);
        EXPECT_EQ(natural, 2400);
    }
    // The drag goes from (500, 400) to (440, 370), so the picture moves by exactly that travel,
    // −60 and −30.
    EXPECT_EQ(reported("pan"), "-60,-30");
    EXPECT_EQ(reported("viewerClosed"), "true");
    // Only one path is exported, neg1.jpg, with no failures.
    EXPECT_EQ(reported("exported"), (out / "neg1.jpg").string() + " failed=0");
    // The ternary keeps fs::file_size from throwing when the file is missing, so a missing file
    // fails the check instead of ending the test.
    EXPECT_GT(fs::exists(out / "neg1.jpg") ? fs::file_size(out / "neg1.jpg") : 0u, 1000u);
    EXPECT_EQ(pageErrors(), "");
    // The meta result is read now, before log_ is removed for the second launch. It is asserted
    // only after the relaunch, so that run is still checked.
    const bool metaBuilt = reported("meta") == "built";

    // A second launch reads the edit back from the record into the slider.
    fs::remove(log_);
    // The second page gets no roll. It must find the same three photos in the catalog and show the
    // stored edit on the first photo's slider.
    pid_t again = startPage(R"JS(
  await until(() => page.store.get().photos.length === 3, 'the catalog');
  const first = page.store.get().photos[0];
  await result('edits=' + first.edits);
  key('Home');
  key('d');
  await settled(0);
  await result('slider=' + $('sl-exposure').value);
)JS");
    ASSERT_GT(again, 0);
    ASSERT_TRUE(waitForResult("slider", 120s)) << log();
    EXPECT_EQ(finish(again), 0);
    EXPECT_EQ(pageErrors(), "");
    ASSERT_TRUE(metaBuilt) << "updatePhotoMeta answered as unbuilt: the edit cannot reach the record";
    // The record stores the pipeline's value, 3.49, not the slider's 1.
    EXPECT_NE(reported("edits").find("\"exposure\":3.49"), std::string::npos) << log();
    EXPECT_EQ(reported("slider"), "1");
}

// Edit > Copy and Paste adjustments (the host calls the page's hooks): the
// edit of one photo goes onto the next, whose view shows it and can undo it;
// in a text box the keys stay the text's.
TEST_F(PageRun, AdjustmentsCopiedFromOnePhotoArePastedOntoAnother) {
    // The roll has two negatives of 400 × 300.
    const fs::path roll = negativeRoll("Carrete 8", 2, 400, 300);

    // _orvCmdC and _orvCmdV answer 'pass' when they leave the key to its ordinary use and 'ok'
    // when they copy or paste adjustments.
    const std::string driver = R"JS(
  await importRoll(@ROLL@, 2);
  const [a, b] = page.store.get().photos.map((p) => p.id);
  $('folderName').focus();
  await result('typing=' + window._orvCmdC() + ' ' + window._orvCmdV());
  key('Home');
  await result('empty=' + window._orvCmdV());
  key('d');
  let n = await settled(0);
  const slider = $('sl-exposure');
  slider.value = '0.5';
  slider.dispatchEvent(new Event('input', { bubbles: true }));
  slider.dispatchEvent(new Event('change', { bubbles: true }));
  n = await settled(n);
  await result('copied=' + window._orvCmdC());
  key('ArrowRight');
  n = await settled(0);
  const pasted = window._orvCmdV();
  await until(() => slider.value === '0.5' && (page.store.photo(b).edits || '').includes('"exposure":2.28'), 'the pasted edit');
  n = await settled(n);
  await result('pasted=' + pasted + ' ' + page.store.photo(b).edits + ' ' + page.store.photo(a).edits);
  key('z', { ctrlKey: true });
  n = await settled(n);
  await page.develop.flush();
  await page.store.refresh();
  await result('undone=' + slider.value + ' ' + JSON.stringify(page.store.photo(b).edits));
)JS";
    ASSERT_TRUE(drive(driver, roll, "undone")) << log();

    // Both keys pass while focus is in the folder-name text box.
    EXPECT_EQ(reported("typing"), "pass pass");
    // Nothing copied yet: the ordinary paste.
    EXPECT_EQ(reported("empty"), "pass");
    EXPECT_EQ(reported("copied"), "ok");
    // Half a stop on the slider is 2.28 in the record.
    EXPECT_EQ(reported("pasted"), "ok {\"exposure\":2.28} {\"exposure\":2.28}");
    // After undo the slider is at 0, and photo b's edits are the empty object. JSON.stringify
    // quotes the stored string, which gives "{}" with its quotes. The pasted result shows that
    // photo a keeps its own edit.
    EXPECT_EQ(reported("undone"), "0 \"{}\"");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
