// Nothing of the page's own tints the picture being judged: a selection the
// real pointer drags across the develop view (from the photo's name over
// the picture) leaves the picture's pixels on the screen as they were, and
// the picture is not dragged away as an image.
#ifdef ORV_POINTER_HAND
#include "tests/gui/HandRun.h"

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

TEST_F(PictureHand, ASelectionDraggedOverTheDevelopViewNeverTintsThePicture) {
    const fs::path roll = negativeRoll("uno", 1, 900, 600);
    const fs::path go = work_ / "go.png", after = work_ / "after.png";
    std::string driver = std::string(kHandPrelude) + R"JS(
  await developFirst(@ROLL@);
  await calibrate(@GO@);
  const img = $('devImg'), name = $('devName'), stage = $('devStage');
  const s = stage.getBoundingClientRect();
  let dragged = 0;
  document.addEventListener('dragstart', () => { dragged++; }, true);
  // The hand presses on the photo's name and draws up and left over the
  // whole picture, to the corner of the stage.
  await result('places=' + place(img) + ';' + place(name) + ';' + [Math.round(s.left + 4), Math.round(s.top + 4), 1, 1].join(','));
  await until(() => String(window.getSelection()).length > 0, 'a selection', 120000);
  await sleep(300);
  await result('selected=' + String(window.getSelection()).trim() + '|' + dragged);
  await fileAppears(@AFTER@);
  window.getSelection().removeAllRanges();
  await result('done=1');
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    replaceAll(driver, "@AFTER@", "'" + after.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(matchScreen(go)) << log();
    ASSERT_TRUE(waitForResult("places", 60s)) << log();
    const auto b = boxes(reported("places"));
    ASSERT_EQ(b.size(), 3u) << reported("places");
    // The picture's box on the screen, a few pixels in from its edges.
    const int x0 = std::atoi(sx(b[0].x + 6).c_str()), y0 = std::atoi(sy(b[0].y + 6).c_str());
    const int x1 = std::atoi(sx(b[0].x + b[0].w - 6).c_str()), y1 = std::atoi(sy(b[0].y + b[0].h - 6).c_str());
    ASSERT_GT(x1 - x0, 50);
    ASSERT_GT(y1 - y0, 50);
    // The pointer rests where the drag will end, so the first picture is taken as the second will be.
    EXPECT_EQ(handDone(hand({"move", sx(b[2].x), sy(b[2].y)})), 0);
    const Screen before = grab("before");
    ASSERT_GT(before.w, 0);
    const pid_t h = hand({"move", sx(b[1].x + 10), sy(b[1].y + b[1].h / 2), "down", "glide", sx(b[2].x), sy(b[2].y),
                          "30", "pause", "200", "up"});
    EXPECT_EQ(handDone(h), 0);
    ASSERT_TRUE(waitForResult("selected", 180s)) << log();
    const Screen selected = grab("selected");
    screenshot("develop-selection-over-picture");
    answer(after);
    ASSERT_TRUE(waitForResult("done", 60s)) << log();
    EXPECT_EQ(finish(app), 0);

    // A selection was made (the photo's name is in it), nothing was dragged,
    // and every channel of the picture is where it was.
    EXPECT_NE(reported("selected").find("neg1.tif"), std::string::npos) << reported("selected");
    EXPECT_EQ(reported("selected").substr(reported("selected").rfind('|')), "|0");
    const auto a = before.mean(x0, y0, x1, y1), c = selected.mean(x0, y0, x1, y1);
    for (int k = 0; k < 3; ++k)
        EXPECT_LT(std::fabs(a[k] - c[k]), 1.5) << "channel " << k << ": " << a[k] << " → " << c[k];
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
#endif
