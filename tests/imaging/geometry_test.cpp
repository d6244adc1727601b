#include "imaging/geometry/Geometry.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace orv::imaging;

namespace {

struct GeometryTest : ::testing::Test {
    orv::test::TempHome home;
};

// Each pixel holds its own coordinates, so placements can be read back.
Image coordImage(int w, int h) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            p[0] = float(x); p[1] = float(y); p[2] = 0; p[3] = 1;
        }
    return im;
}

TEST_F(GeometryTest, QuarterTurnsUseTheTwoLowestBits) {
    Image img = coordImage(300, 200);
    img.extentX = 10;
    img.extentY = 10;
    for (int steps : {0, 4, -4}) {
        Image r = rotate90Steps(img, steps);
        EXPECT_TRUE(r.sharesPixelsWith(img)) << steps;
        EXPECT_EQ(r.extentX, 10);
    }
    for (int steps : {1, 5, -3}) {
        Image r = rotate90Steps(img, steps);
        EXPECT_EQ(r.width(), 200);
        EXPECT_EQ(r.height(), 300);
        EXPECT_EQ(r.extentX, 0);
        EXPECT_EQ(r.extentY, 0);
        // The former top-left pixel is now at the top right.
        EXPECT_EQ(r.pixel(199, 0)[0], 0.0f);
        EXPECT_EQ(r.pixel(199, 0)[1], 0.0f);
        // And the former bottom-left at the top left.
        EXPECT_EQ(r.pixel(0, 0)[1], 199.0f);
    }
    Image half = rotate90Steps(img, 2);
    EXPECT_EQ(half.pixel(0, 0)[0], 299.0f);
    EXPECT_EQ(half.pixel(0, 0)[1], 199.0f);
    Image three = rotate90Steps(img, -1);
    EXPECT_EQ(three.width(), 200);
    EXPECT_EQ(three.pixel(0, 0)[0], 299.0f);  // former top-right now top-left
    EXPECT_EQ(three.pixel(0, 0)[1], 0.0f);
}

TEST_F(GeometryTest, ExifOrientationsStandUpright) {
    // Each orientation's pixel at the upright top-left comes from this
    // stored corner (x, y) of a 4 x 3 image.
    struct Case { int o; int w, h; float sx, sy; };
    const Case cases[] = {{1, 4, 3, 0, 0}, {2, 4, 3, 3, 0}, {3, 4, 3, 3, 2}, {4, 4, 3, 0, 2},
                          {5, 3, 4, 0, 0}, {6, 3, 4, 0, 2}, {7, 3, 4, 3, 2}, {8, 3, 4, 3, 0}};
    Image img = coordImage(4, 3);
    for (const auto& c : cases) {
        Image r = applyExifOrientation(img, c.o);
        EXPECT_EQ(r.width(), c.w) << c.o;
        EXPECT_EQ(r.height(), c.h) << c.o;
        EXPECT_EQ(r.pixel(0, 0)[0], c.sx) << c.o;
        EXPECT_EQ(r.pixel(0, 0)[1], c.sy) << c.o;
    }
}

TEST_F(GeometryTest, StraighteningThreshold) {
    Image img = orv::test::gradientImage(200, 100);
    EXPECT_TRUE(rotateNormalized(img, 0.05).sharesPixelsWith(img));
    EXPECT_TRUE(rotateNormalized(img, -0.05).sharesPixelsWith(img));
    Image r = rotateNormalized(img, 0.06);
    EXPECT_FALSE(r.sharesPixelsWith(img));
    EXPECT_GT(r.width(), 200);
    EXPECT_GT(r.height(), 100);
    EXPECT_EQ(r.extentX, 0);
    // Corners repeat the picture's edge pixels: opaque and within its colours.
    for (auto [x, y] : {std::pair{0, 0}, {r.width() - 1, 0}, {0, r.height() - 1}, {r.width() - 1, r.height() - 1}}) {
        EXPECT_EQ(r.pixel(x, y)[3], 1.0f);
    }
    EXPECT_NEAR(r.pixel(0, 0)[0], 0.0f, 0.02f);
    EXPECT_NEAR(r.pixel(r.width() - 1, r.height() - 1)[0], 1.0f, 0.02f);
}

TEST_F(GeometryTest, OneDegreeCanvasOfAThousandPixels) {
    // Bounding box +-508.65 about the centre, made whole: 1018.
    Rect c = straightenedCanvas(1000, 1000, 1.0);
    EXPECT_EQ(c.w, 1018);
    EXPECT_EQ(c.h, 1018);
    Image r = rotateNormalized(Image::filled(1000, 1000, 0.5f, 0.5f, 0.5f), 1.0);
    EXPECT_EQ(r.width(), 1018);
    EXPECT_EQ(r.height(), 1018);
}

TEST_F(GeometryTest, PositiveAnglesTurnClockwise) {
    // A bright dot right of the centre moves down when turned clockwise.
    Image img = Image::filled(101, 101, 0, 0, 0);
    for (int y = 48; y <= 52; ++y)
        for (int x = 88; x <= 92; ++x) img.pixel(x, y)[0] = 1.0f;
    Image r = rotateNormalized(img, 30.0);
    const double cx = r.width() / 2.0, cy = r.height() / 2.0;
    // Expected centre of the dot: 40 px from the centre at 30 degrees below the x axis.
    const int ex = int(cx + 40 * std::cos(std::numbers::pi / 6)), ey = int(cy + 40 * std::sin(std::numbers::pi / 6));
    EXPECT_GT(r.pixel(ex, ey)[0], 0.5f);
    EXPECT_LT(r.pixel(ex, int(cy - 40 * std::sin(std::numbers::pi / 6)))[0], 0.1f);
}

TEST_F(GeometryTest, CropRules) {
    Image img = coordImage(400, 300);
    using V = std::vector<double>;
    struct Case { V crop; bool applied; Rect rect; };
    const Case cases[] = {
        {{0.5, 0.5}, false, {}},                       // too few numbers
        {{0.1, 0.1, 0.01, 0.5}, false, {}},            // w at the 0.01 limit
        {{1.5, 1.5, 0.2, 0.2}, false, {}},             // wholly outside
        {{0, 0, 0.5, 0.5}, true, {0, 0, 200, 150}},    // top-left quarter
        {{0.75, 0.5, 0.5, 0.5}, true, {300, 150, 100, 150}},  // cut at the right edge
        {{0.25, 0.25, 0.5, 0.5, 0.0}, true, {100, 75, 200, 150}},
    };
    for (const auto& c : cases) {
        Image r = cropNormalized(img, c.crop);
        if (!c.applied) {
            EXPECT_TRUE(r.sharesPixelsWith(img));
            EXPECT_EQ(r.width(), 400);
            continue;
        }
        EXPECT_EQ(r.width(), c.rect.w);
        EXPECT_EQ(r.height(), c.rect.h);
        EXPECT_EQ(r.pixel(0, 0)[0], float(c.rect.x));
        EXPECT_EQ(r.pixel(0, 0)[1], float(c.rect.y));
        EXPECT_EQ(r.extentX, 0);
        // A crop is a view: no pixels copied.
        EXPECT_EQ(r.data(), img.pixel(c.rect.x, c.rect.y));
    }
    // 4 pixels or fewer are refused: w = 0.004 of 1000 (fails 0.01 first),
    // w = 0.02 of 200 (exactly 4 pixels).
    Image wide = coordImage(1000, 100);
    EXPECT_TRUE(cropNormalized(wide, V{0, 0, 0.004, 1}).sharesPixelsWith(wide));
    Image narrow = coordImage(200, 100);
    EXPECT_EQ(cropNormalized(narrow, V{0, 0, 0.02, 1}).width(), 200);
    EXPECT_EQ(cropNormalized(narrow, V{0, 0, 0.03, 1}).width(), 6);
}

TEST_F(GeometryTest, RotateAndCropInOnePass) {
    Image img = orv::test::gradientImage(400, 300);
    using V = std::vector<double>;
    // Four numbers never rotate.
    Image four = rotateAndCrop(img, V{0.1, 0.1, 0.5, 0.5});
    EXPECT_EQ(four.data(), img.pixel(40, 30));
    // [0, 0, 1, 1, 3] keeps the whole straightened canvas.
    Image whole = rotateAndCrop(img, V{0, 0, 1, 1, 3});
    Image straight = rotateNormalized(img, 3);
    ASSERT_EQ(whole.width(), straight.width());
    ASSERT_EQ(whole.height(), straight.height());
    for (int y = 0; y < whole.height(); y += 37)
        for (int x = 0; x < whole.width(); x += 41)
            for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(whole.pixel(x, y)[c], straight.pixel(x, y)[c]);
    // A crop of the canvas equals the same window of the full straightened
    // image, computed without rendering the rest.
    const V crop{0.2, 0.1, 0.6, 0.7, 3};
    Image part = rotateAndCrop(img, crop);
    Rect r = cropRect(straight.width(), straight.height(), crop);
    ASSERT_EQ(part.width(), r.w);
    ASSERT_EQ(part.height(), r.h);
    for (int y = 0; y < r.h; y += 13)
        for (int x = 0; x < r.w; x += 17)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(part.pixel(x, y)[c], straight.pixel(r.x + x, r.y + y)[c], 1e-5f);
    Placement p = planRotateAndCrop(400, 300, crop);
    EXPECT_TRUE(p.rotates);
    EXPECT_EQ(p.crop, r);
}

}  // namespace
