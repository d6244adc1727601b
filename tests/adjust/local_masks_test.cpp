// Local masks: which masks apply, the shapes of their weights, and the
// pipeline result on a flat grey picture.
#include "adjust/StepOperations.h"
#include "adjust/local/Masks.h"
#include "adjust/Pipeline.h"
#include "AdjustFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace orv::adjust {
namespace {

// Builds a w×h picture whose every pixel is grey v with alpha 1, so any change a mask makes shows
// only where its weight is above zero.
imaging::Image flat(int w, int h, float v) {
    imaging::Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    return im;
}

// readMask yields no mask for index 0 when only geometry is set, when the type is not a finite
// integer, when a brush stroke count is infinite or negative, or when a linear mask's two points
// coincide; any adjustment with a valid type yields one.
TEST(LocalMasks, WhichMasksAreRead) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case { const char* what; EditParams p; bool applies; } cases[] = {
        {"geometry only", {{"mask0cx", 0.2}}, false},
        {"an adjustment", {{"mask0exposure", 1}}, true},
        {"highlights above 0 still count", {{"mask0highlights", 0.5}}, true},
        {"type not finite", {{"mask0exposure", 1}, {"mask0type", nan}}, false},
        {"type beyond integers", {{"mask0exposure", 1}, {"mask0type", 1e12}}, false},
        {"type -3 is radial", {{"mask0exposure", 1}, {"mask0type", -3}}, true},
        {"stroke count infinite", {{"mask0exposure", 1}, {"mask0type", 2}, {"mask0strokeCount", inf}}, false},
        {"stroke count negative", {{"mask0exposure", 1}, {"mask0type", 2}, {"mask0strokeCount", -1}}, false},
        {"coincident linear points",
         {{"mask0exposure", 1}, {"mask0type", 1}, {"mask0x0", 0.3}, {"mask0y0", 0.3}, {"mask0x1", 0.3}, {"mask0y1", 0.3}},
         false},
    };
    for (auto& c : cases) EXPECT_EQ(readMask(c.p, 0).has_value(), c.applies) << c.what;

    // Out-of-range values are held inside limits rather than rejected: rx 0.01 comes back as 0.02
    // and feather 1 as 0.95.
    LocalMask m = *readMask({{"mask0exposure", 1}, {"mask0rx", 0.01}, {"mask0feather", 1}}, 0);
    EXPECT_DOUBLE_EQ(m.rx, 0.02);
    EXPECT_DOUBLE_EQ(m.feather, 0.95);

    // Of 800 brush strokes only indices 0..499 are read, and stroke 3 has no radius key and is
    // dropped, which leaves the 499 dabs expected below.
    EditParams brush{{"mask0exposure", 1}, {"mask0type", 2}, {"mask0strokeCount", 800}};
    for (int j = 0; j < 800; ++j) {
        brush[indexedKey("mask", 0, "s", j, "x")] = 0.5;
        brush[indexedKey("mask", 0, "s", j, "y")] = 0.5;
        if (j != 3) brush[indexedKey("mask", 0, "s", j, "r")] = 0.1;
    }
    EXPECT_EQ(readMask(brush, 0)->dabs.size(), 499u) << "dabs 0..499, the one without r skipped";
}

TEST(LocalMasks, WeightShapes) {
    const int w = 200, h = 100;
    LocalMask radial;  // centre, rx = ry = 0.3 of the width, feather 0.5
    // Distances run from pixel centres to the image centre (100, 50), so pixel (145, 50) sits
    // hypot(45.5, 0.5) px out, halfway between the inner radius 30 and the outer 60.
    EXPECT_FLOAT_EQ(maskWeight(radial, 100, 50, w, h), 1);
    EXPECT_FLOAT_EQ(maskWeight(radial, 0, 0, w, h), 0);
    // Half way through the soft band: r0 = 30, r1 = 60 pixels.
    EXPECT_NEAR(maskWeight(radial, 100 + 45, 50, w, h), 1 - (std::hypot(45.5, 0.5) - 30) / 30, 1e-6);

    // With feather 0 the soft band has zero width, yet weights at and around the 60 px edge must
    // stay exactly 0 or 1 and finite.
    LocalMask hard = radial;
    hard.feather = 0;
    for (int x : {100 + 58, 100 + 59, 100 + 60}) {
        float v = maskWeight(hard, x, 50, w, h);
        EXPECT_TRUE(v == 0 || v == 1) << x;
        EXPECT_TRUE(std::isfinite(v));
    }

    // rx and ry are both fractions of the width 200, giving 20 px across and 40 px up and down; 38
    // px below the centre is inside, 38 px to the right is outside until invert turns that 0 into
    // 1.
    LocalMask tall = hard;  // ry twice rx: twice as tall as wide, in widths
    tall.rx = 0.1;
    tall.ry = 0.2;
    EXPECT_FLOAT_EQ(maskWeight(tall, 100, 50 + 38, w, h), 1);
    EXPECT_FLOAT_EQ(maskWeight(tall, 100 + 38, 50, w, h), 0);
    tall.invert = true;
    EXPECT_FLOAT_EQ(maskWeight(tall, 100 + 38, 50, w, h), 1);

    // The default linear mask falls from 1 at the top to 0 at the bottom, sampled at row centres:
    // row 0 gives 1 - 0.5/100 = 0.995, row 99 gives 0.005 and row 49 gives 0.505.
    LocalMask lin;
    lin.kind = LocalMask::Kind::Linear;
    EXPECT_NEAR(maskWeight(lin, 10, 0, w, h), 1 - 0.5 / h, 1e-6);
    EXPECT_NEAR(maskWeight(lin, 10, h - 1, w, h), 0.5 / h, 1e-6);
    EXPECT_NEAR(maskWeight(lin, 10, 49, w, h), 0.505, 1e-6);

    // brushPlane returns one weight per pixel, indexed y*w + x; a dab of radius 0 still lifts the
    // centre pixel above 0.5 and leaves pixel 4 px away at 0.
    LocalMask dab;
    dab.kind = LocalMask::Kind::Brush;
    dab.dabs = {{0.5, 0.5, 0.0}};
    auto plane = brushPlane(dab, w, h);
    EXPECT_GT(plane[50 * w + 100], 0.5f) << "a dab of radius 0 still covers 2 pixels";
    EXPECT_EQ(plane[50 * w + 104], 0.0f);
    // Two equal dabs of radius 0.05 of the width (10 px, soft from 5 px out) combine as a + b(1 -
    // a), so the centre stays 1 and a point 7.5 px out gets one + one·(1 - one).
    dab.dabs = {{0.5, 0.5, 0.05}, {0.5, 0.5, 0.05}};
    plane = brushPlane(dab, w, h);
    EXPECT_FLOAT_EQ(plane[50 * w + 100], 1.0f);
    const float one = 1 - (std::hypot(7.5, 0.5) - 5) / 5;  // one dab at 7.5 px
    EXPECT_NEAR(plane[50 * w + 107], one + one * (1 - one), 1e-5) << "overlapping dabs add up towards white";
}

// On flat grey 0.4, a mask exposure of 2 is pinned at a gain of 2^1.4 at full weight in the
// centre, and corners outside the default radial mask stay at 0.4.
TEST(LocalMasks, InThePipeline) {
    const auto im = flat(160, 100, 0.4f);
    auto centre = applyAdjustments(im, {{"maskCount", 1}, {"mask0exposure", 2}}, false);
    EXPECT_NEAR(centre.pixel(80, 50)[0], 0.4f * std::exp2(1.4f), 1e-4);
    EXPECT_FLOAT_EQ(centre.pixel(0, 0)[0], 0.4f);
    EXPECT_FLOAT_EQ(centre.pixel(159, 99)[0], 0.4f);

    // Type 1 is the linear mask: the top row, at weight 0.995, goes above 1 (0.4·2^1.4 ≈ 1.06),
    // and the bottom row, at weight 0.005, stays within 0.01 of 0.4.
    auto top = applyAdjustments(im, {{"maskCount", 1}, {"mask0exposure", 2}, {"mask0type", 1}}, false);
    EXPECT_GT(top.pixel(80, 0)[0], 1.0f);
    EXPECT_NEAR(top.pixel(80, 99)[0], 0.4f, 0.01f);

    // Mask 1 has geometry only and is skipped; masks 0 and 2 compound.
    EditParams three{{"maskCount", 3}, {"mask0exposure", 2}, {"mask1cx", 0.1}, {"mask2exposure", 2}};
    // Two full-weight exposures of 2^1.4 each multiply to 2^2.8 at the centre.
    auto both = applyAdjustments(im, three, false);
    EXPECT_NEAR(both.pixel(80, 50)[0], 0.4f * std::exp2(2.8f), 1e-3);

    // Neighbourhood adjustments and a brush keep the picture finite and the
    // area outside the mask untouched.
    EditParams spatial{{"maskCount", 2}, {"mask0clarity", 1}, {"mask0shadows", 0.5}, {"mask1type", 2},
                       {"mask1strokeCount", 1}, {"mask1s0x", 0.5}, {"mask1s0y", 0.5}, {"mask1s0r", 0.05},
                       {"mask1clarity", -1}};
    // On a ramp, pixel (0, 0) lies outside both the default radial mask and the brush dab, so its
    // green must come out exactly as it went in, while some other pixel must change by more than
    // 0.001.
    auto ramp = test::rampImage(160, 100);
    auto out = applyAdjustments(ramp, spatial, false);
    EXPECT_TRUE(test::allFinite(out));
    EXPECT_FLOAT_EQ(out.pixel(0, 0)[1], ramp.pixel(0, 0)[1]);
    EXPECT_GT(test::maxAbsDiff(out, ramp), 0.001f);
}

// The pass's rows (weights and adjustments made once per row and per mask,
// the first mask reading the source rows, the next one working in place)
// give the one-pixel rule bit for bit: maskWeight, then adjustPixel, then
// the blend, mask after mask, for feathered, hard, inverted, linear,
// upward and brush masks, on a picture with values outside 0..1.
TEST(LocalMasks, RowsEqualTheOnePixelRule) {
    // Every third column of every fifth row gets red 1.7, 1.5 or 1.3 (by y % 3), so blends are
    // checked on values above 1 too.
    imaging::Image im = test::rampImage(61, 37);
    for (int y = 0; y < 37; y += 5)
        for (int x = 0; x < 61; x += 3) im.pixel(x, y)[0] = 1.7f - 0.2f * float(y % 3);
    struct Case {
        const char* name;
        EditParams params;
    };
    const Case cases[] = {
        {"radial, feathered", {{"maskCount", 1}, {"mask0exposure", 0.7}, {"mask0contrast", 0.5}, {"mask0rx", 0.35},
                               {"mask0ry", 0.2}, {"mask0cx", 0.4}}},
        {"radial, hard and inverted, then linear",
         {{"maskCount", 2}, {"mask0saturation", -0.6}, {"mask0temp", 0.4}, {"mask0feather", 0}, {"mask0invert", 1},
          {"mask1type", 1}, {"mask1brightness", 0.3}, {"mask1exposure", -0.5}}},
        {"linear upward, inverted", {{"maskCount", 1}, {"mask0type", 1}, {"mask0y0", 0.9}, {"mask0y1", 0.1},
                                     {"mask0x1", 0.8}, {"mask0invert", 1}, {"mask0temp", -0.7}}},
        {"brush, then radial", {{"maskCount", 2}, {"mask0type", 2}, {"mask0strokeCount", 2}, {"mask0s0x", 0.3},
                                {"mask0s0y", 0.4}, {"mask0s0r", 0.12}, {"mask0s1x", 0.7}, {"mask0s1y", 0.6},
                                {"mask0s1r", 0.2}, {"mask0exposure", 0.8}, {"mask0saturation", 0.4},
                                {"mask1exposure", -0.3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference image is built mask after mask, each mask working on the previous mask's
        // result, the same order the pass is required to follow.
        imaging::Image want = im.clone();
        for (int i = 0; i < maskCountOf(c.params); ++i) {
            auto m = readMask(c.params, i);
            ASSERT_TRUE(m);
            const bool brush = m->kind == LocalMask::Kind::Brush;
            // A brush mask has its weights made once as a whole plane; other kinds are evaluated
            // per pixel with maskWeight.
            const std::vector<float> plane = brush ? brushPlane(*m, 61, 37) : std::vector<float>{};
            for (int y = 0; y < 37; ++y)
                for (int x = 0; x < 61; ++x) {
                    const float k = brush ? plane[std::size_t(y) * 61 + std::size_t(x)] : maskWeight(*m, x, y, 61, 37);
                    // Pixels with weight 0 or less keep their exact bits, as the pass must also
                    // leave them.
                    if (k <= 0) continue;
                    float* p = want.pixel(x, y);
                    float a[4] = {p[0], p[1], p[2], p[3]};
                    adjustPixel(*m, a);
                    // The blend moves every channel, alpha included, by the fraction k toward the
                    // adjusted value.
                    for (int ch = 0; ch < 4; ++ch) p[ch] += k * (a[ch] - p[ch]);
                }
        }
        const imaging::Image before = im.clone();
        // memcmp over 61 pixels of four 4-byte floats (61·16 bytes) compares bits, so NaN and -0
        // results must match exactly, not just be close.
        const imaging::Image out = applyLocalMasks(im, c.params, maskCountOf(c.params), 1.0);
        for (int y = 0; y < 37; ++y)
            ASSERT_EQ(std::memcmp(out.row(y), want.row(y), 61 * 16), 0) << "row " << y;
        // The pass must return a new picture and leave the input rows byte for byte as they were.
        for (int y = 0; y < 37; ++y) ASSERT_EQ(std::memcmp(im.row(y), before.row(y), 61 * 16), 0) << "input kept";
    }
}

}  // namespace
}  // namespace orv::adjust
