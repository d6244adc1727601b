// Double exposure composition and its catalog record, on flat pictures made
// by the test: A a grey, B four grey quarters.
#include "output/DoubleExposure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/fixtures.h"

namespace orv::output {
namespace {

// The flat grey of picture A, the base every blend is measured against.
constexpr float kA = 0.4f;
constexpr float kQuarter[4] = {0.2f, 0.6f, 0.8f, 1.0f};  // TL, TR, BL, BR

// Builds B as four flat quarters, picked by (lower half) * 2 + (right half): at 200 x 100, pixel
// (20, 20) is the top-left 0.2 and (180, 80) the bottom-right 1.0.
imaging::Image quarters(int w, int h) {
    imaging::Image b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = b.pixel(x, y);
            const float v = kQuarter[(y >= h / 2) * 2 + (x >= w / 2)];
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    return b;
}

// Composes afresh for each probe, checks that the result keeps A's 200 x 100 size, and returns its
// red channel.
struct Fixture {
    imaging::Image a = test::solidImage(200, 100, kA, kA, kA);
    imaging::Image b = quarters(200, 100);
    float at(const DobleExpo& d, int x, int y) const {
        const imaging::Image out = composeDoubleExposure(a, b, d);
        EXPECT_EQ(out.width(), 200);
        EXPECT_EQ(out.height(), 100);
        return out.pixel(x, y)[0];
    }
};

// The screen blend, expected in the default mode: screen(0.2, 0.4) = 0.2 + 0.4 - 0.08 = 0.52.
float screen(float s, float b) { return s + b - s * b; }

TEST(DoubleExposure, ModesStrengthScalesAndOffsets) {
    const Fixture f;
    const float tl = kQuarter[0], br = kQuarter[3];
    struct Case {
        const char* what;
        DobleExpo d;
        int x, y;
        float expected;
    };
    // Strength mixes A with the blend linearly: at 50, 0.5 * 0.4 + 0.5 * 0.52 = 0.46; at 0.05 or
    // below only A shows, and 99.95 gives the whole blend. Overlay on a dark A (0.4 below 0.5)
    // gives 2 * 0.2 * 0.4 = 0.16. Mode names are matched exactly, so "Multiplicar" falls back to
    // screen.
    const Case cases[] = {
        {"screen", {}, 20, 20, screen(tl, kA)},
        {"multiply", {.modo = "multiplicar"}, 20, 20, tl * kA},
        {"lighten", {.modo = "aclarar"}, 180, 80, br},
        {"overlay, dark backdrop", {.modo = "superponer"}, 20, 20, 2 * tl * kA},
        {"letter case is another word", {.modo = "Multiplicar"}, 20, 20, screen(tl, kA)},
        {"strength 0.05 is the base", {.mezcla = 0.05}, 20, 20, kA},
        {"negative strength is the base", {.mezcla = -40}, 20, 20, kA},
        {"strength 50", {.mezcla = 50}, 20, 20, 0.5f * kA + 0.5f * screen(tl, kA)},
        {"strength 99.95 is the blend", {.mezcla = 99.95}, 20, 20, screen(tl, kA)},
        {"A at 50: black border", {.mezcla = 0, .escalaA = 50}, 5, 5, 0},
        {"A at 50: centre", {.mezcla = 0, .escalaA = 50}, 100, 50, kA},
        {"B at 50: absent at the corner", {.escalaB = 50}, 10, 10, kA},
        {"B at 50: its quarter near the centre", {.escalaB = 50}, 60, 30, screen(tl, kA)},
        {"B moved right and down", {.posX = 25, .posY = 25}, 120, 60, screen(tl, kA)},
        {"B moved: uncovered corner", {.posX = 25, .posY = 25}, 10, 10, kA},
        {"B moved off the canvas", {.posX = 100}, 150, 50, kA},
    };
    // Tolerance 0.01 covers rounding and resampling at the probed pixels.
    for (const Case& c : cases) EXPECT_NEAR(f.at(c.d, c.x, c.y), c.expected, 0.01f) << c.what;
}

// Zero, negative, huge, infinite and NaN scales, offsets and strengths must still give a 200 x 100
// canvas with finite pixels, sampled on every ninth row and thirteenth column.
TEST(DoubleExposure, ExtremeSettingsKeepTheCanvas) {
    const Fixture f;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const DobleExpo settings[] = {
        {.escalaA = 0, .escalaB = 0},   {.escalaA = -100, .escalaB = -50}, {.escalaA = 1e6, .escalaB = 1e6},
        {.posX = 1e6, .posY = -1e6},    {.escalaA = inf, .posX = nan},     {.mezcla = nan, .escalaB = 1e-9},
    };
    for (const DobleExpo& d : settings) {
        const imaging::Image out = composeDoubleExposure(f.a, f.b, d);
        ASSERT_EQ(out.width(), 200);
        ASSERT_EQ(out.height(), 100);
        for (int y = 0; y < 100; y += 9)
            for (int x = 0; x < 200; x += 13) ASSERT_TRUE(std::isfinite(out.pixel(x, y)[0]));
    }
}

TEST(DoubleExposure, PreviewSize) {
    // A 2800 x 1400 picture comes down to 1400 x 700, keeping its ratio, while a 300 x 1000 one
    // keeps its height.
    EXPECT_EQ(previewSized(test::solidImage(2800, 1400, 0, 0, 0)).width(), 1400);
    EXPECT_EQ(previewSized(test::solidImage(2800, 1400, 0, 0, 0)).height(), 700);
    EXPECT_EQ(previewSized(test::solidImage(300, 1000, 0, 0, 0)).height(), 1000);
}

// The new record keeps A's film stock, rating and tags, drops its edits, crop and virtual-copy
// mark, resets rotate90 to 0 and isNegative to false, and bumps thumbV from 2 to 3. Both tag words
// are appended to tags even when one is already there, while tagsManual gains only "doble
// exposicion".
TEST(DoubleExposure, RecordFromPhotoA) {
    const boost::json::object a{{"id", "A1"},          {"filename", "IMG_1.tif"}, {"filmStock", "portra"},
                                {"edits", "{}"},       {"crop", "[0,0,1,1]"},     {"rotate90", 2},
                                {"isNegative", true},  {"isVirtualCopy", true},   {"rating", 4},
                                {"thumbnail", "a.jpg"}, {"thumbV", 2},
                                {"tags", boost::json::array{"double exposure", "x"}},
                                {"tagsManual", boost::json::array{"Double Exposure"}}};
    const boost::json::object b{{"id", "B1"}, {"filename", "scan.2.jpg"}};
    // The file name joins the stems of A and B cut at the first dot ("scan.2.jpg" gives "scan");
    // the baked path becomes both path and bakedPath.
    const auto r = doubleExposureRecord(a, b, "NEW", "/d/baked/dobleexpo-NEW.jpg", std::string("/t/NEW.jpg"));
    const boost::json::object expected{
        {"id", "NEW"},
        {"filename", "Doble expo \u00b7 IMG_1 + scan.jpg"},
        {"filmStock", "portra"},
        {"rotate90", 0},
        {"isNegative", false},
        {"rating", 4},
        {"thumbnail", "/t/NEW.jpg"},
        {"thumbV", 3},
        {"tags", boost::json::array{"double exposure", "x", "doble exposicion", "double exposure"}},
        {"tagsManual", boost::json::array{"Double Exposure", "doble exposicion"}},
        {"path", "/d/baked/dobleexpo-NEW.jpg"},
        {"bakedPath", "/d/baked/dobleexpo-NEW.jpg"},
        {"isDoubleExpo", true},
    };
    EXPECT_EQ(r, expected) << boost::json::serialize(r);
    // No thumbnail: neither of A's thumbnail keys stays behind.
    const auto bare = doubleExposureRecord(a, boost::json::object{}, "N2", "/p", std::nullopt);
    EXPECT_FALSE(bare.contains("thumbnail"));
    EXPECT_FALSE(bare.contains("thumbV"));
    // A B record without a filename is named "B".
    EXPECT_EQ(bare.at("filename"), "Doble expo \u00b7 IMG_1 + B.jpg");
}

}  // namespace
}  // namespace orv::output
