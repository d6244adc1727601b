// orv-render develops a negative as bakes and exports do: the helpers of
// highlight recovery and the skin step are made for the picture as it is
// turned and cropped, so a crop of the render equals the render of the crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/codec/Decode.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/RenderProcess.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;

// A colour negative whose right half holds dense film (the positive's
// highlights) in bands of different density, so highlight recovery has work
// where the crop keeps the picture and none where it cuts it away.
imaging::Image negativeWithHighlights(int w, int h) {
    imaging::Image n = test::syntheticNegative(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x) {
            const float dense = 0.012f + 0.01f * float((y / 10) % 4) + 0.0004f * float(x - w / 2);
            float* p = n.pixel(x, y);
            p[0] = dense * 1.6f, p[1] = dense * 1.1f, p[2] = dense * 0.7f;
        }
    return n;
}

imaging::Image read(const fs::path& p) {
    auto img = imaging::decodeImage(p);
    EXPECT_TRUE(img.has_value()) << p;
    return img ? *img : imaging::Image();
}

}  // namespace

TEST(RenderDevelop, ACropWithHighlightRecoveryEqualsTheWholeRenderCropped) {
    test::TempHome home;
    const fs::path in = home.dir("in") / "neg.png", out = home.dir("out");
    test::writePng(in, negativeWithHighlights(160, 100), 16);
    const std::string edits = R"('{"altas":-2}')";
    struct Case { const char* crop; int x0, y0, w, h; };
    // Crops that fall on whole pixels, so the cropped picture is exactly a
    // part of the whole one.
    const Case cases[] = {{"[0.5,0,0.5,1]", 80, 0, 80, 100}, {"[0.25,0.2,0.75,0.6]", 40, 20, 120, 60}};
    const auto whole = test::render("'" + in.string() + "' --stock generic --edits " + edits + " -o '" +
                                    (out / "whole.tif").string() + "'");
    ASSERT_EQ(whole.status, 0);
    const imaging::Image all = read(out / "whole.tif");
    ASSERT_EQ(all.width(), 160);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crop);
        const fs::path to = out / "cropped.tif";
        const auto run = test::render("'" + in.string() + "' --stock generic --edits " + edits + " --crop '" + c.crop +
                                      "' -o '" + to.string() + "'");
        ASSERT_EQ(run.status, 0);
        const imaging::Image part = read(to);
        ASSERT_EQ(part.width(), c.w);
        ASSERT_EQ(part.height(), c.h);
        float worst = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::fabs(part.pixel(x, y)[ch] - all.pixel(c.x0 + x, c.y0 + y)[ch]));
        // The helper image is stored at half precision (11 significant
        // bits) and the files at 16 bits: what is left is rounding, well
        // under one 8-bit code (1/255). Placed for the uncropped picture,
        // recovery moved pixels by tens of codes.
        EXPECT_LT(worst * 255, 0.5f);
    }
}

// A straightening angle beyond ±45 degrees is held there, as a photo's
// exports hold it: [0,0,1,1,90] is the 45-degree picture, not a quarter turn.
TEST(RenderDevelop, TheStraighteningAngleIsHeldAsInExports) {
    test::TempHome home;
    const fs::path in = home.dir("in") / "neg.png", out = home.dir("out");
    test::writePng(in, test::syntheticNegative(160, 100), 16);
    struct Case { const char* stock; const char* beyond; const char* held; };
    // The density route and the classic route each place the crop.
    const Case cases[] = {{"generic", "[0,0,1,1,90]", "[0,0,1,1,45]"},
                          {"generic", "[0,0,1,1,-120]", "[0,0,1,1,-45]"},
                          {"portra400", "[0,0,1,1,90]", "[0,0,1,1,45]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stock) + " " + c.beyond);
        const fs::path beyond = out / "beyond.tif", held = out / "held.tif";
        for (const auto& [crop, to] : {std::pair{c.beyond, beyond}, std::pair{c.held, held}})
            ASSERT_EQ(test::render("'" + in.string() + "' --stock " + c.stock + " --crop '" + crop + "' -o '" +
                                   to.string() + "'")
                          .status,
                      0);
        const imaging::Image a = read(beyond), b = read(held);
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        float worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::fabs(a.pixel(x, y)[ch] - b.pixel(x, y)[ch]));
        EXPECT_EQ(worst, 0.0f);  // one process, one angle: the same pixels
    }
}
