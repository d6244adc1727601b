// Nothing of the page's own tints the pictures being judged: a selection
// lying over the whole page leaves the develop picture and the file shown
// both ways exactly as they were on the screen, and the real pointer
// drawing the picture a long way does not drag it off as an image.
#ifdef ORV_POINTER_HAND
#include "tests/gui/HandRun.h"

#include <array>
#include <cmath>

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The screen as the X server holds it, read from a PPM the screenshot tool wrote.
struct Screen {
    int w = 0, h = 0;
    std::string rgb;
    // Mean of each channel over the box (screen pixels).
    std::array<double, 3> mean(int x0, int y0, int x1, int y1) const {
        std::array<double, 3> sum{0, 0, 0};
        long n = 0;
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x, ++n)
                for (int c = 0; c < 3; ++c) sum[c] += static_cast<unsigned char>(rgb[(std::size_t(y) * w + x) * 3 + c]);
        for (double& s : sum) s = n ? s / double(n) : -1;
        return sum;
    }
};

class PictureHand : public HandRun {
protected:
    Screen grab(const std::string& name) {
        const fs::path shot = work_ / (name + ".ppm");
        const pid_t p = spawn({"/usr/bin/import", "-window", "root", "-depth", "8", shot.string()});
        Screen s;
        if (p <= 0 || waitExit(p, 60s) != 0) return s;
        std::istringstream in(readFile(shot));
        std::string magic;
        int max = 0;
        in >> magic >> s.w >> s.h >> max;
        in.get();
        if (magic != "P6" || max != 255) return Screen{};
        s.rgb.assign(std::istreambuf_iterator<char>(in), {});
        if (s.rgb.size() < std::size_t(s.w) * s.h * 3) return Screen{};
        return s;
    }
};

TEST_F(PictureHand, ASelectionOverThePageNeverTintsThePictures) {
    const fs::path roll = negativeRoll("uno", 1, 900, 600);
    const fs::path go = work_ / "go.png", taken = work_ / "taken.png", after = work_ / "after.png";
    std::string driver = std::string(kHandPrelude) + R"JS(
  await developFirst(@ROLL@);
  // The file both ways, side by side in the developing tools.
  const tools = panelBody('develop-tools');
  tools.closest('details').open = true;
  click(tools.querySelector('[data-tool="polarity"]'));
  const pics = await until(() => {
    const l = [...tools.querySelectorAll('.panel-pictures img')];
    return l.length === 2 && l.every((i) => i.complete && i.naturalWidth > 0) && l;
  }, 'the file both ways', 120000);
  pics[1].scrollIntoView({ block: 'center' });
  await sleep(300);
  await calibrate(@GO@);
  let dragged = 0;
  document.addEventListener('dragstart', () => { dragged++; }, true);
  const img = $('devImg');
  await result('places=' + [img, pics[0], pics[1]].map(place).join(';'));
  await fileAppears(@TAKEN@);
  // A selection over the whole page, as a drag across it or a select-all leaves one.
  window.getSelection().selectAllChildren(document.body);
  for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
  await sleep(300);
  await result('selected=' + (String(window.getSelection()).includes('neg1.tif')));
  await fileAppears(@AFTER@);
  // The hand tries to drag the picture away.
  await result('drag=ready');
  await fileAppears(@GO@ + '.2');
  await result('dragged=' + dragged);
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    replaceAll(driver, "@TAKEN@", "'" + taken.string() + "'");
    replaceAll(driver, "@AFTER@", "'" + after.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(matchScreen(go)) << log();
    ASSERT_TRUE(waitForResult("places", 60s)) << log();
    const auto b = boxes(reported("places"));
    ASSERT_EQ(b.size(), 3u) << reported("places");
    // The pointer rests away from the pictures for both screenshots.
    EXPECT_EQ(handDone(hand({"move", "2", "2"})), 0);
    const Screen before = grab("before");
    ASSERT_GT(before.w, 0);
    answer(taken);
    ASSERT_TRUE(waitForResult("selected", 60s)) << log();
    const Screen selected = grab("selected");
    screenshot("develop-selection-over-pictures");
    answer(after);
    ASSERT_TRUE(waitForResult("drag", 60s)) << log();
    // A press on the picture drawn a long way: no image leaves the page.
    EXPECT_EQ(handDone(hand({"move", sx(b[0].x + b[0].w / 2), sy(b[0].y + b[0].h / 2), "down", "glide",
                             sx(b[0].x + b[0].w / 2 + 200), sy(b[0].y + b[0].h / 2 + 120), "20", "up"})), 0);
    writeFile(work_ / "go.png.2", std::string(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng));
    ASSERT_TRUE(waitForResult("dragged", 60s)) << log();
    EXPECT_EQ(finish(app), 0);

    EXPECT_EQ(reported("selected"), "true");
    EXPECT_EQ(reported("dragged"), "0");
    // Every channel of every picture, a few pixels in from its edges, is where it was.
    const char* names[] = {"develop picture", "as it is", "converted"};
    for (std::size_t i = 0; i < b.size(); ++i) {
        const int x0 = std::atoi(sx(b[i].x + 4).c_str()), y0 = std::atoi(sy(b[i].y + 4).c_str());
        const int x1 = std::atoi(sx(b[i].x + b[i].w - 4).c_str()), y1 = std::atoi(sy(b[i].y + b[i].h - 4).c_str());
        ASSERT_GT(x1 - x0, 20) << names[i];
        ASSERT_GT(y1 - y0, 10) << names[i];
        const auto a = before.mean(x0, y0, x1, y1), c = selected.mean(x0, y0, x1, y1);
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(std::fabs(a[k] - c[k]), 1.5) << names[i] << " channel " << k << ": " << a[k] << " → " << c[k];
    }
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
#endif
