// Retouching on pictures made by the tests: dust, heal points and strokes,
// red-eye, hair and defects, the spot view, and the donor report.
#include <gtest/gtest.h>

#include "adjust/HealInforme.h"
#include "adjust/StepOperations.h"
#include "adjust/retouch/Defects.h"
#include "adjust/retouch/Fill.h"
#include "adjust/retouch/Heal.h"
#include "adjust/retouch/RedEye.h"
#include "adjust/retouch/RetouchParams.h"
#include "imaging/ImageMat.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/filters/disk_morphology.h"
#include "imaging/filters/fast_blur.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/adjust/RetouchScene.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace orv;
using namespace orv::adjust;
using namespace orv::adjust::retouch;
using imaging::Image;
using test::RetouchScene;

// Returns the largest absolute RGB difference from the scene's background over the inclusive
// rectangle x0..x1, y0..y1; alpha is ignored. Callers compare it with 15/255 to show that a fault
// was brought back to the ground around it.
float maxDevFromBackground(const Image& im, int x0, int y0, int x1, int y1) {
    float m = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            for (int c = 0; c < 3; ++c) m = std::max(m, std::fabs(im.pixel(x, y)[c] - RetouchScene::background(x, y)));
    return m;
}

// Compares all four channels of one pixel with !=, so any change fails it, even one bit of
// rounding or an alpha change. Used to prove that pixels far from a fault were not touched at all.
bool samePixels(const Image& a, const Image& b, int x, int y) {
    for (int c = 0; c < 4; ++c)
        if (a.pixel(x, y)[c] != b.pixel(x, y)[c]) return false;
    return true;
}

// At strength 100 every 2 × 2 speck at kSpeckXs must come within 15/255 of the background, while
// two distant pixels stay bit-identical.
TEST(Dust, RemovesSpecksAndLeavesTheRestBitIdentical) {
    const Image scene = RetouchScene::make();
    const Image out = applyDustRemoval(scene, {{"dustAuto", 100}});
    for (int sx : RetouchScene::kSpeckXs)
        EXPECT_LT(maxDevFromBackground(out, sx, RetouchScene::kSpeckY, sx + 1, RetouchScene::kSpeckY + 1), 15 / 255.f);
    // Far from any fault the fill must not have touched a pixel.
    EXPECT_TRUE(samePixels(out, scene, 20, 20));
    EXPECT_TRUE(samePixels(out, scene, 580, 390));
}

TEST(Dust, ThresholdFollowsStrength) {
    // A speck 0.3 above its surroundings: over 0.15 (strength 100) but under
    // 0.447 (strength 1).
    Image im = Image::filled(200, 200, 0.4f, 0.4f, 0.4f);
    // Paints the 2 × 2 block at x and y 100..101 to 0.7 on a 0.4 ground, a step of 0.3 in every
    // channel.
    for (int y = 100; y < 102; ++y)
        for (int x = 100; x < 102; ++x) im.pixel(x, y)[0] = im.pixel(x, y)[1] = im.pixel(x, y)[2] = 0.7f;
    // At strength 100 the block is filled back to within 0.02 of the 0.4 ground.
    EXPECT_LT(std::fabs(applyDustRemoval(im, {{"dustAuto", 100}}).pixel(100, 100)[0] - 0.4f), 0.02f);
    // EXPECT_EQ, not a tolerance: at strength 1 the speck must keep exactly 0.7, so it was not
    // picked up at all.
    EXPECT_EQ(applyDustRemoval(im, {{"dustAuto", 1}}).pixel(100, 100)[0], 0.7f);
}

// With nothing to fill, the result shares the input's pixels, so no buffer is made.
TEST(InpaintFill, ZeroMaskKeepsTheImage) {
    const Image im = test::rampImage(64, 48);
    const Image out = inpaintFill(im, cv::Mat::zeros(48, 64, CV_32F), 5);
    EXPECT_TRUE(out.sharesPixelsWith(im));
}

TEST(DiskMasks, SparseMasksMatchTheWholePlaneOperation) {
    // Masks that are +0 almost everywhere: a few values at cell corners and
    // edges, a -0 (not +0, so its neighbourhood is worked out), negatives and
    // a value at the image's last pixel. Each result equals the whole-plane
    // disk operation bit for bit (zero signs included) and OpenCV's by the
    // same disk with replicated edges value for value.
    struct Case {
        // Image width and height in pixels.
        int w, h;
        // Disk radius; fractional radii check how the disk's edge is rounded.
        double r;
        // (x, y, value) entries written into a mask that is +0 everywhere else.
        std::vector<std::tuple<int, int, float>> set;
    };
    // The last case sets nothing, so an all +0 mask must come out as all +0.
    const Case cases[] = {
        {300, 200, 2.8, {{31, 31, 1.0f}, {32, 32, 0.5f}, {299, 199, 1.0f}, {150, 0, -0.0f}, {0, 120, -0.25f}}},
        {257, 97, 9.375, {{100, 40, 1.0f}, {5, 90, 0.3f}}},
        {64, 64, 1.5, {{63, 0, 1.0f}}},
        {90, 70, 4.0, {}},
    };
    for (const Case& c : cases) {
        cv::Mat mask = cv::Mat::zeros(c.h, c.w, CV_32F);
        for (auto [x, y, v] : c.set) mask.at<float>(y, x) = v;
        // Each mask is dilated (Max) and eroded (Min), each checked against both references.
        for (auto e : {imaging::filters::Extreme::Max, imaging::filters::Extreme::Min}) {
            const bool dilate = e == imaging::filters::Extreme::Max;
            cv::Mat mine, cvRef, whole(c.h, c.w, CV_32F);
            // Whole-plane reference: the disk extreme computed over every pixel, written into
            // `whole` with its row stride in floats.
            imaging::filters::diskExtreme({mask.ptr<float>(), mask.step1(), c.w, c.h, 1}, c.r, e, whole.ptr<float>(),
                                          whole.step1());
            if (dilate) {
                dilateDisk(mask, mine, c.r);
                cv::dilate(mask, cvRef, diskKernel(c.r), {-1, -1}, 1, cv::BORDER_REPLICATE);
            } else {
                erodeDisk(mask, mine, c.r);
                cv::erode(mask, cvRef, diskKernel(c.r), {-1, -1}, 1, cv::BORDER_REPLICATE);
            }
            ASSERT_EQ(mine.size(), whole.size());
            const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " r " + std::to_string(c.r) +
                                     (dilate ? " dilate" : " erode");
            // memcmp instead of == because -0.0f == +0.0f is true while their bits differ; the
            // sparse path must keep the sign of every zero.
            for (int y = 0; y < c.h; ++y)
                ASSERT_EQ(0, std::memcmp(mine.ptr<float>(y), whole.ptr<float>(y), sizeof(float) * c.w)) << what << " row " << y;
            // Against OpenCV only values are compared: NORM_INF of the difference treats -0 and +0
            // as equal.
            EXPECT_EQ(cv::norm(mine, cvRef, cv::NORM_INF), 0.0) << what;
        }
    }
}

// healCount is 3, but point 1 has no y key and does not come back, so the list holds two points.
// idx keeps the key's index (0 and 2), not the position in the list.
TEST(HealParams, PointsFromKeys) {
    EditParams p{{"healCount", 3}, {"heal0x", 0.1}, {"heal0y", 0.2}, {"heal0r", 0.01}, {"heal0dx", 0.05},
                 {"heal0a", 1},    {"heal1x", 0.3}, {"heal1r", 0.01}, {"heal2x", 0.5}, {"heal2y", 0.5},
                 {"heal2r", 0.01}, {"heal2dx", 0.2}, {"heal2dy", 0.1}, {"heal2a", 1}, {"heal2v", 2.5},
                 {"heal2m", 1}};
    auto pts = healPointsOf(p);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].idx, 0);
    EXPECT_EQ(pts[1].idx, 2);
    // dx without dy: not manual, dx ignored, and a without both is not auto.
    EXPECT_FALSE(pts[0].manual);
    EXPECT_EQ(pts[0].dx, 0);
    EXPECT_FALSE(pts[0].autoDonor);
    // Point 2 sets dx, dy, a = 1 and m = 1, and comes back manual, automatic and cloned together.
    EXPECT_TRUE(pts[1].manual && pts[1].autoDonor && pts[1].clonar);
    // A v of 2.5 reads as 3.
    EXPECT_EQ(pts[1].v, 3);
    p["heal2v"] = -3;
    // A negative v reads as 0.
    EXPECT_EQ(healPointsOf(p)[1].v, 0);
}

// Each family has its own cap. 2000 heal points read as 1500, 100 red-eyes as 64, and a
// hairExCount of 999999 with 2000 points set reads as 500.
TEST(HealParams, CountsPastTheCapReadAsTheCap) {
    EditParams p{{"healCount", 2000}, {"redeyeCount", 100}, {"hairExCount", 999999}};
    for (int i = 0; i < 2000; ++i) {
        p[indexedKey("heal", i, "x")] = 0.5, p[indexedKey("heal", i, "y")] = 0.5, p[indexedKey("heal", i, "r")] = 0.01;
        p[indexedKey("hairEx", i, "x")] = 0.5, p[indexedKey("hairEx", i, "y")] = 0.5;
    }
    for (int i = 0; i < 100; ++i)
        p[indexedKey("redeye", i, "x")] = 0.5, p[indexedKey("redeye", i, "y")] = 0.5, p[indexedKey("redeye", i, "r")] = 0.01;
    EXPECT_EQ(healPointsOf(p).size(), 1500u);
    EXPECT_EQ(redEyesOf(p).size(), 64u);
    EXPECT_EQ(hairPointsOf(p, "hairEx", "hairExCount").size(), 500u);
    // A count of -1, NaN or infinity reads as 0, not as the cap.
    for (double bad : {-1.0, std::nan(""), double(INFINITY)}) EXPECT_EQ(cappedCount({{"healCount", bad}}, "healCount", 1500), 0);
}

// Each case sets only the centre pixel of a 0.3 grey image and checks that only its red changes.
TEST(RedEye, ByteRuleOnTheRedChannelOnly) {
    struct Case {
        float r, g, b;
        float want;  // new red
    };
    const Case cases[] = {
        {60 / 255.f, 0, 0, 60 / 255.f},           // R 60 never changes
        {61 / 255.f, 30 / 255.f, 30 / 255.f, 25 / 255.f},
        {200 / 255.f, 150 / 255.f, 150 / 255.f, 200 / 255.f},  // not red enough
    };
    for (const Case& c : cases) {
        Image im = Image::filled(40, 40, 0.3f, 0.3f, 0.3f);
        float* p = im.pixel(20, 20);
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
        // Centre at pixel (20, 20): y from the bottom.
        Image out = redEyeFix(im, {{20.0 / 40, 1 - 20.0 / 40, 3.0 / 40}});
        EXPECT_FLOAT_EQ(out.pixel(20, 20)[0], c.want) << c.r * 255;
        EXPECT_EQ(out.pixel(20, 20)[1], c.g);
        EXPECT_EQ(out.pixel(20, 20)[2], c.b);
    }
    // Pixels outside the eye keep their working values, even out of range.
    Image wide = Image::filled(40, 40, 1.7f, -0.2f, 0.5f);
    // A 1.7 / -0.2 / 0.5 ground is not red, so pixel (0, 0) keeps its out-of-range values exactly.
    Image out = redEyeFix(wide, {{0.5, 0.5, 0.05}});
    EXPECT_EQ(out.pixel(0, 0)[0], 1.7f);
    EXPECT_EQ(out.pixel(0, 0)[1], -0.2f);
    // Too small to correct.
    Image tiny = Image::filled(8, 100, 0.8f, 0.1f, 0.1f);
    // An 8 × 100 image is returned with its own pixels, even with a radius of 0.2 that would cover
    // much of it.
    EXPECT_TRUE(redEyeFix(tiny, {{0.5, 0.5, 0.2}}).sharesPixelsWith(tiny));
}

// Red-eye keys go through the same applyDustRemoval entry as dust. y is given from the bottom (1 -
// kEyeY/400) and the radius is 8/600.
TEST(RedEye, OnlyRetouchCorrectsFromTheBottom) {
    const Image scene = RetouchScene::make();
    EditParams p{{"redeyeCount", 1},
                 {"redeye0x", double(RetouchScene::kEyeX) / 600},
                 {"redeye0y", 1 - double(RetouchScene::kEyeY) / 400},
                 {"redeye0r", 8.0 / 600}};
    Image out = applyDustRemoval(scene, p);
    // Red drops under 70 of 255 at the eye.
    EXPECT_LT(out.pixel(RetouchScene::kEyeX, RetouchScene::kEyeY)[0] * 255, 70);
    // Green stays exactly 40/255, and the pixel at (300, 300) is untouched.
    EXPECT_EQ(out.pixel(RetouchScene::kEyeX, RetouchScene::kEyeY)[1], 40 / 255.f);
    EXPECT_TRUE(samePixels(out, scene, 300, 300));
}

// The point lands on pixel (450, 250) of the 600 × 400 scene. Its radius is 0.015 · 600 = 9 px, so
// R = max(9, 4) = 9.
TEST(Heal, SpotIsHealedAndItsDonorReported) {
    const Image scene = RetouchScene::make();
    EditParams p{{"healCount", 1}, {"heal0x", 0.75}, {"heal0y", 0.625}, {"heal0r", 0.015}};
    HealInforme informe;
    Image out;
    {
        // The scope installs `informe` until the block ends; donors chosen while it is installed
        // are recorded there.
        HealInformeScope scope(informe);
        out = applyDustRemoval(scene, p);
    }
    EXPECT_LT(maxDevFromBackground(out, RetouchScene::kSpotX - 3, RetouchScene::kSpotY - 3, RetouchScene::kSpotX + 3,
                                   RetouchScene::kSpotY + 3),
              15 / 255.f);
    ASSERT_EQ(informe.donantes.size(), 1u);
    EXPECT_EQ(informe.donantes[0].indice, 0);
    // Donor offsets are fractions of width and height; scaling gives pixels.
    const double dxPx = informe.donantes[0].dx * 600, dyPx = informe.donantes[0].dy * 400;
    const double R = std::max(0.015 * 600, 4.0);
    const double dist = std::hypot(dxPx, dyPx);
    // With R = 9, the donor lies between 1.8 · 9 - 1 = 15.2 and 3.8 · 9 + 1 = 35.2 px away.
    EXPECT_GE(dist, 1.8 * R - 1);
    EXPECT_LE(dist, 3.8 * R + 1);
    EXPECT_TRUE(samePixels(out, scene, 10, 10));

    // The reported donor given back as an automatic one is kept: nothing new is reported.
    p["heal0dx"] = informe.donantes[0].dx;
    p["heal0dy"] = informe.donantes[0].dy;
    p["heal0a"] = 1;
    HealInforme again;
    Image out2;
    {
        HealInformeScope scope(again);
        out2 = applyDustRemoval(scene, p);
    }
    EXPECT_TRUE(again.donantes.empty());
    // Reusing the reported donor gives a bit-identical result.
    EXPECT_EQ(test::maxAbsDiff(out, out2), 0.f);
}

// Fifteen points, each with s = 1, run evenly from kScratchX0 + 4 to kScratchX1 - 4, a step of (X1
// - X0 - 8)/14 px, each with a 20 px radius.
TEST(Heal, StrokeAlongAScratchTakesDonorsAcrossIt) {
    const Image scene = RetouchScene::make();
    EditParams p{{"healCount", 15}};
    for (int i = 0; i < 15; ++i) {
        double x = RetouchScene::kScratchX0 + 4 + i * (RetouchScene::kScratchX1 - RetouchScene::kScratchX0 - 8) / 14.0;
        p[indexedKey("heal", i, "x")] = x / 600;
        p[indexedKey("heal", i, "y")] = double(RetouchScene::kScratchY) / 400;
        p[indexedKey("heal", i, "r")] = 20.0 / 600;
        p[indexedKey("heal", i, "s")] = 1;
    }
    HealInforme informe;
    Image out;
    {
        HealInformeScope scope(informe);
        out = applyDustRemoval(scene, p);
    }
    // The middle of the scratch, 8 px in from each end and one row either side, must come within
    // 15/255 of the background.
    EXPECT_LT(maxDevFromBackground(out, RetouchScene::kScratchX0 + 8, RetouchScene::kScratchY - 1,
                                   RetouchScene::kScratchX1 - 8, RetouchScene::kScratchY + 1),
              15 / 255.f);
    ASSERT_EQ(informe.donantes.size(), 15u);
    for (const HealDonante& d : informe.donantes) {
        const double dx = d.dx * 600, dy = d.dy * 400;
        // |dy| ≥ 0.8 |dx| keeps each donor within atan(1/0.8) ≈ 51° of vertical, across the
        // horizontal scratch rather than along it.
        EXPECT_GE(std::fabs(dy), 0.8 * std::fabs(dx)) << d.indice;
    }
}

// The third argument 0.0 is the opacity; zero returns the input's own pixels.
TEST(Heal, OpacityZeroAndNothingInsideReturnTheInput) {
    const Image scene = RetouchScene::make();
    HealPt pt;
    pt.x = 0.75, pt.y = 0.625, pt.r = 0.015;
    EXPECT_TRUE(contentAwareHeal(scene, {pt}, std::nullopt, 0.0).sharesPixelsWith(scene));
    HealPt outside = pt;
    // x = 1.5 puts the point's centre beyond the right edge, so nothing lies inside it.
    outside.x = 1.5;
    EXPECT_TRUE(contentAwareHeal(scene, {outside}, std::nullopt, std::nullopt).sharesPixelsWith(scene));
    // An 8 × 100 image is returned unchanged.
    const Image small = Image::filled(8, 100, 0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(contentAwareHeal(small, {pt}, std::nullopt, std::nullopt).sharesPixelsWith(small));
    // An empty point list returns the input's own pixels.
    EXPECT_TRUE(contentAwareHeal(scene, {}, std::nullopt, std::nullopt).sharesPixelsWith(scene));
}

// A point left at its default idx heals the image but adds nothing to an installed report.
TEST(Heal, IndexMinusOneAndNoReportReportNothing) {
    const Image scene = RetouchScene::make();
    HealPt pt;
    pt.x = 0.75, pt.y = 0.625, pt.r = 0.015;
    HealInforme informe;
    {
        HealInformeScope scope(informe);
        Image out = contentAwareHeal(scene, {pt}, std::nullopt, std::nullopt);
        EXPECT_FALSE(out.sharesPixelsWith(scene));
    }
    EXPECT_TRUE(informe.donantes.empty());
    pt.idx = 4;
    // With idx 4 and no scope installed, the heal still runs and returns a new image.
    Image out = contentAwareHeal(scene, {pt}, std::nullopt, std::nullopt);  // no report installed: fine
    EXPECT_FALSE(out.sharesPixelsWith(scene));
}

TEST(Heal, ManualDonorAndClonePointCopyTheDonorExactly) {
    // Left half 0.2, right half 0.8: a clone point on the left with a donor on
    // the right takes the right's value untouched by tone gains.
    Image im(200, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            float v = x < 100 ? 0.2f : 0.8f;
            float* p = im.pixel(x, y);
            p[0] = p[1] = p[2] = v, p[3] = 1;
        }
    HealPt pt;
    // The point sits at pixel (50, 50) with a 6 px radius. The donor is 100 px to the right, at
    // (150, 50), in the 0.8 half.
    pt.x = 0.25, pt.y = 0.5, pt.r = 0.03, pt.dx = 0.5, pt.dy = 0, pt.manual = true, pt.clonar = true, pt.idx = 0;
    HealInforme informe;
    Image out;
    {
        HealInformeScope scope(informe);
        out = contentAwareHeal(im, {pt}, 0.0, std::nullopt);
    }
    // A manual donor is not reported.
    EXPECT_TRUE(informe.donantes.empty());
    EXPECT_NEAR(out.pixel(50, 50)[0], 0.8f, 1e-4);
    // Without clonar the tone is matched to the ring (0.2) and the gain
    // clamp (0.55) leaves 0.44.
    pt.clonar = false;
    out = contentAwareHeal(im, {pt}, 0.0, std::nullopt);
    EXPECT_NEAR(out.pixel(50, 50)[0], 0.8f * 0.55f, 2e-3);
}

// Three stroke points at x 130, 150 and 170 on row 100, each with a 5 px radius. Only the middle
// one's v changes between runs.
TEST(Heal, StrokeVariantsPickSideAndDistance) {
    // A horizontal line, darker below than above, so the best side is known.
    Image im(300, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            // Rows above 100 are near 0.5 with a pattern by row; rows below are near 0.35 with a
            // pattern by column, so the two sides differ in tone and texture.
            float v = y < 100 ? 0.5f + 0.002f * (y % 7) : 0.35f + 0.002f * (x % 5);
            // A bright 0.9 band, rows 99..101 and x 120..180, that the stroke covers.
            if (y >= 99 && y <= 101 && x >= 120 && x <= 180) v = 0.9f;
            float* p = im.pixel(x, y);
            p[0] = p[1] = p[2] = v, p[3] = 1;
        }
    // Heals with v on the middle point and returns that point's donor offset in pixels, from its
    // report entry at index 1.
    auto donorOf = [&](int v) {
        std::vector<HealPt> pts;
        for (int i = 0; i < 3; ++i) {
            HealPt p;
            p.x = (130 + 20 * i) / 300.0, p.y = 100 / 200.0, p.r = 5 / 300.0, p.s = 1, p.idx = i;
            if (i == 1) p.v = v;
            pts.push_back(p);
        }
        HealInforme informe;
        HealInformeScope scope(informe);
        contentAwareHeal(im, pts, std::nullopt, std::nullopt);
        EXPECT_EQ(informe.donantes.size(), 3u);
        return std::pair{informe.donantes.at(1).dx * 300, informe.donantes.at(1).dy * 200};
    };
    const auto best = donorOf(0);
    const auto other = donorOf(1), far = donorOf(2), farOther = donorOf(3), again = donorOf(4);
    const double R = 5 * 1.0;  // max(5, 4)
    // A negative product of the dy values means v 1 took the donor from the opposite side of the
    // line to v 0.
    EXPECT_LT(best.second * other.second, 0) << "v 1 takes the other side";
    // v 2 and v 3 reach at least 3.2 · 5 - 1 = 15 px.
    EXPECT_GE(std::hypot(far.first, far.second), 3.2 * R - 1);
    EXPECT_GE(std::hypot(farOther.first, farOther.second), 3.2 * R - 1);
    // v 3 is far and on the other side.
    EXPECT_LT(best.second * farOther.second, 0);
    // v 4 gives exactly v 0's donor.
    EXPECT_EQ(again, best);
    // Never more than 0.87 rad from the perpendicular.
    for (auto d : {best, other, far, farOther})
        EXPECT_LE(std::fabs(std::atan2(std::fabs(d.first), std::fabs(d.second))), 0.87 + 0.05);
}

// Only the exact string "0" turns a switch off. "no", an empty string, a null pointer, "00" and "
// 0" all leave it on.
TEST(Heal, SwitchesAreOffOnlyForExactlyZero) {
    EXPECT_FALSE(healSwitchesFrom("0", "0", "0").fan);
    EXPECT_FALSE(healSwitchesFrom("0", "0", "0").poisson);
    const HealSwitches on = healSwitchesFrom("no", "", nullptr);
    EXPECT_TRUE(on.fan && on.ring && on.poisson);
    EXPECT_TRUE(healSwitchesFrom("1", "00", " 0").ring);
}

// Each thread installs its own report and heals five times with its own idx. Every report holds
// exactly its five donors, all with its own index, so one thread's scope collects nothing from the
// other.
TEST(Heal, TwoThreadsEachGetTheirOwnDonors) {
    const Image scene = RetouchScene::make();
    auto run = [&](int idx, HealInforme& informe) {
        HealPt pt;
        pt.x = 0.75, pt.y = 0.625, pt.r = 0.015, pt.idx = idx;
        HealInformeScope scope(informe);
        for (int i = 0; i < 5; ++i) contentAwareHeal(scene, {pt}, std::nullopt, std::nullopt);
    };
    HealInforme a, b;
    std::thread ta([&] { run(1, a); }), tb([&] { run(2, b); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.donantes.size(), 5u);
    ASSERT_EQ(b.donantes.size(), 5u);
    for (auto& d : a.donantes) EXPECT_EQ(d.indice, 1);
    for (auto& d : b.donantes) EXPECT_EQ(d.indice, 2);
}

TEST(Hair, RemovedKeptByExclusionAndShownInRed) {
    const Image scene = RetouchScene::make();
    const int hx = (RetouchScene::kHairX0 + RetouchScene::kHairX1) / 2, hy = RetouchScene::kHairRow;
    DefectOptions noEyes;
    noEyes.eyes = std::vector<cv::Rect2d>{};
    // Strength 100 removes the hair along kHairRow, 2 px in from each end, and leaves (20, 20)
    // bit-identical.
    Image removed = applyHairDustRemoval(scene, {{"hairAuto", 100}});
    EXPECT_LT(maxDevFromBackground(removed, RetouchScene::kHairX0 + 2, hy, RetouchScene::kHairX1 - 2, hy), 15 / 255.f);
    EXPECT_TRUE(samePixels(removed, scene, 20, 20));

    // With hairMode 2 and an exclusion point at the hair's midpoint, that pixel keeps exactly its
    // 0.95.
    Image kept = applyHairDustRemoval(scene, {{"hairAuto", 100}, {"hairMode", 2}, {"hairExCount", 1},
                                              {"hairEx0x", hx / 600.0}, {"hairEx0y", hy / 400.0}});
    EXPECT_EQ(kept.pixel(hx, hy)[0], 0.95f);

    // hairShow paints the detected hair red, near (0.9, 0.13), instead of removing it.
    Image shown = applyHairDustRemoval(scene, {{"hairAuto", 100}, {"hairShow", 1}});
    EXPECT_NEAR(shown.pixel(hx, hy)[0], 0.9f, 0.05f);
    EXPECT_NEAR(shown.pixel(hx, hy)[1], 0.13f, 0.05f);

    // Zero strength keeps the image; 150 acts as 100.
    EXPECT_TRUE(applyHairDustRemoval(scene, {{"hairAuto", 0}}).sharesPixelsWith(scene));
    // 150 gives a result bit-identical to 100's.
    EXPECT_EQ(test::maxAbsDiff(applyHairDustRemoval(scene, {{"hairAuto", 150}}), removed), 0.f);
}

TEST(Hair, SizesShapesAndModes) {
    struct Case {
        const char* name;
        int w, h;       // image
        int len;        // bright horizontal line length (0: a 2-pixel blob)
        int mode;
        bool found;
    };
    // The cases set bounds on size and shape. 32 px wide is never scanned, while 33 × 33 is. A
    // 2-pixel blob is dropped. A 300 px line counts as a hair, a 500 px line is dropped in modes 0
    // and 1, and a 150 px line passes mode 1 but fails mode 2.
    const Case cases[] = {
        {"32 x 500 never scanned", 32, 500, 20, 0, false},
        {"33 x 33 scanned", 33, 33, 20, 0, true},
        {"2-pixel component dropped", 200, 200, 0, 0, false},
        {"300 px line hair-like", 600, 200, 300, 0, true},
        {"500 px line dropped", 600, 200, 500, 0, false},
        {"500 px line dropped in mode 1", 600, 200, 500, 1, false},
        {"150 px line fails mode 2", 400, 200, 150, 2, false},
        {"150 px line passes mode 1", 400, 200, 150, 1, true},
    };
    for (const Case& c : cases) {
        Image im = Image::filled(c.w, c.h, 0.4f, 0.4f, 0.4f);
        // The line or blob sits on the middle row, centred across the width.
        int y = c.h / 2;
        if (c.len == 0) {
            im.pixel(c.w / 2, y)[0] = im.pixel(c.w / 2, y)[1] = im.pixel(c.w / 2, y)[2] = 0.95f;
            im.pixel(c.w / 2 + 1, y)[0] = im.pixel(c.w / 2 + 1, y)[1] = im.pixel(c.w / 2 + 1, y)[2] = 0.95f;
        } else {
            int x0 = (c.w - c.len) / 2;
            for (int x = x0; x < x0 + c.len; ++x) {
                float* p = im.pixel(x, std::min(y, c.h - 1));
                p[0] = p[1] = p[2] = 0.95f;
            }
        }
        DefectOptions o;
        o.strength = 100;
        o.mode = c.mode;
        o.eyes = std::vector<cv::Rect2d>{};
        // has_value() is false when no defect is kept.
        EXPECT_EQ(advancedDefectMask(im, o).has_value(), c.found) << c.name;
    }
}

TEST(Hair, EyeBeatsInclusionAndNeighbourLimits) {
    // A 7 × 7 grid of small specks 10 pixels apart on a flat ground: the
    // centre one has 36 others within 32 pixels. Flat surroundings allow 45
    // at strength 100 but only 25 below 12.5.
    auto specks = [](int side) {
        Image im = Image::filled(300, 300, 0.4f, 0.4f, 0.4f);
        for (int i = 0; i < side * side; ++i) {
            // Specks start at (120, 120), 10 px apart. Each is three pixels wide along its row, so
            // the 7 × 7 centre speck covers x 150..152 on row 150.
            int x = 120 + (i % side) * 10, y = 120 + (i / side) * 10;
            for (int d = 0; d < 3; ++d) {
                float* p = im.pixel(x + d, y);
                p[0] = p[1] = p[2] = 0.9f;
            }
        }
        return im;
    };
    struct Case {
        double strength;
        bool centreKept;
    };
    for (const Case& c : {Case{100, true}, Case{10, false}}) {
        DefectOptions o;
        o.strength = c.strength;
        o.eyes = std::vector<cv::Rect2d>{};
        auto mask = advancedDefectMask(specks(7), o);
        ASSERT_TRUE(mask) << c.strength;
        // at(150, 151) is row 150, column 151: the middle of the centre speck.
        EXPECT_EQ(mask->at<float>(150, 151) > 0.5f, c.centreKept) << c.strength;
        // The corner speck at row 120, x 120..122 has fewer neighbours and stays in the mask at
        // both strengths.
        EXPECT_GT(mask->at<float>(120, 121), 0.5f) << "a corner speck has few neighbours";
    }
    auto one = [&] { return specks(1); };
    DefectOptions o;
    o.strength = 100;
    // A single speck at x 120..122, row 120, with an inclusion point on its middle pixel.
    o.inclusion = {{121 / 300.0, 120 / 300.0}};
    // An eye rectangle from (115, 115), 10 × 10, covers the speck and wins over the inclusion
    // point.
    o.eyes = std::vector<cv::Rect2d>{eyeGuard(115, 115, 10, 10)};
    EXPECT_FALSE(advancedDefectMask(one(), o).has_value()) << "an eye beats an inclusion point";
    o.eyes = std::vector<cv::Rect2d>{};
    EXPECT_TRUE(advancedDefectMask(one(), o).has_value());
    // An exclusion point 9 px from the speck removes it; at 12 px it does not.
    o.exclusion = {{(121 + 9) / 300.0, 120 / 300.0}};
    EXPECT_FALSE(advancedDefectMask(one(), o).has_value()) << "exclusion within 10 working pixels";
    o.exclusion = {{(121 + 12) / 300.0, 120 / 300.0}};
    EXPECT_TRUE(advancedDefectMask(one(), o).has_value());
}

TEST(SpotView, ShowsFlatBlackAndDetailWhite) {
    const Image scene = RetouchScene::make();
    // Flat ground shows near black and the hair row near white.
    const Image v = visualizaManchas(scene, 1, 1);
    EXPECT_LT(v.pixel(20, 20)[0], 0.02f);
    EXPECT_GT(v.pixel(300, RetouchScene::kHairRow)[0], 0.9f);
    // Gains: 0.5 amplifies 21.5 times, so a small step shows weaker than at 1.
    const Image half = visualizaManchas(scene, 0.5, 1);
    EXPECT_LT(half.pixel(RetouchScene::kSpotX + RetouchScene::kSpotR + 3, RetouchScene::kSpotY)[0],
              v.pixel(RetouchScene::kSpotX + RetouchScene::kSpotR + 3, RetouchScene::kSpotY)[0] + 1e-6f);
}

}  // namespace

namespace {

TEST(Dust, SpeckMaskMatchesTheWholeImageOpening) {
    // Texture, hard edges and specks across tile borders, on a size that is
    // not a multiple of the tiles.
    Image im(600, 530);
    for (int y = 0; y < 530; ++y)
        for (int x = 0; x < 600; ++x) {
            float* p = im.pixel(x, y);
            // Checkerboard cells of 37 × 41 px give hard edges that are not aligned to the tiles.
            p[0] = (x / 37 + y / 41) % 2 ? 0.7f : 0.3f;
            // Fine sinusoidal texture in green.
            p[1] = 0.4f + 0.2f * std::sin(x * 0.9f) * std::cos(y * 0.7f);
            p[2] = 0.5f;
            p[3] = 1;
        }
    for (int i = 0; i < 40; ++i) {
        // Forty specks spread by multiplying i. Each is two diagonal pixels at 1.0, at x 3..592
        // and y 3..522, so x + 1 and y + 1 stay inside the image.
        int x = (i * 97) % 590 + 3, y = (i * 61) % 520 + 3;
        std::fill_n(im.pixel(x, y), 3, 1.0f);
        std::fill_n(im.pixel(x + 1, y + 1), 3, 1.0f);
    }
    for (double rho : {1.5, 3.2}) {
        // The reference is OpenCV's opening, erode then dilate with the same disk and replicated
        // borders, over the whole four-channel image.
        cv::Mat in = imaging::asMat(im), e, o;
        cv::erode(in, e, diskKernel(rho), {-1, -1}, 1, cv::BORDER_REPLICATE);
        cv::dilate(e, o, diskKernel(rho), {-1, -1}, 1, cv::BORDER_REPLICATE);
        cv::Mat ref(530, 600, CV_32F);
        for (int y = 0; y < 530; ++y)
            for (int x = 0; x < 600; ++x) {
                const float* a = im.pixel(x, y);
                const float* b = o.ptr<float>(y) + 4 * x;
                // A pixel is in the reference when its largest RGB excess over the opening is
                // above 0.15.
                ref.at<float>(y, x) = std::max({a[0] - b[0], a[1] - b[1], a[2] - b[2]}) > 0.15f ? 1.f : 0.f;
            }
        cv::Mat mine = specksMask(im, rho, 0.15f);
        EXPECT_EQ(cv::norm(mine, ref, cv::NORM_INF), 0.0) << rho;
        // The reference holds more than 40 set pixels, so the comparison is not between two empty
        // masks.
        EXPECT_GT(cv::countNonZero(ref), 40) << rho;
    }
}

}  // namespace

namespace {

TEST(SpotView, GainRisesFrom3To40) {
    // A faint step: the amplified detail stays below 1 for every gain.
    Image im = Image::filled(64, 64, 0.5f, 0.5f, 0.5f);
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x) std::fill_n(im.pixel(x, y), 3, 0.502f);
    // Reads the view at column 32, where the faint 0.002 step begins, converted back to sRGB.
    auto shown = [&](double t) { return imaging::linearToSrgb(visualizaManchas(im, t, 1).pixel(32, 32)[0]); };
    const float full = shown(1);
    ASSERT_GT(full, 0.f);
    ASSERT_LT(full, 1.f);
    // The shown value scales with the gain, 3 + 37 · t: 3 at t 0, 21.5 at 0.5 and 40 at 1. The
    // ratios to t 1 are therefore 21.5/40 and 3/40.
    EXPECT_NEAR(shown(0.5) / full, 21.5 / 40, 1e-3);
    EXPECT_NEAR(shown(0) / full, 3.0 / 40, 1e-3);
    // t 7 shows the same as t 1, so the gain stops at 40.
    EXPECT_NEAR(shown(7) / full, 1.0, 1e-6);
}

}  // namespace

namespace {

// The normalised convolution over the whole image, the reference the sparse
// fill must reproduce pixel for pixel.
Image wholeImageFill(const Image& im, const cv::Mat& mask, float sigma) {
    // Weights each pixel by 1 - mask and stores the weighted RGB with the weight in the fourth
    // slot. All four are blurred together, so a masked pixel's fill is the blurred colour divided
    // by the blurred weight.
    const int w = im.width(), h = im.height();
    std::vector<float> acc(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = 1.0f - mask.at<float>(y, x);
            for (int c = 0; c < 3; ++c) acc[(std::size_t(y) * w + x) * 4 + c] = v * im.pixel(x, y)[c];
            acc[(std::size_t(y) * w + x) * 4 + 3] = v;
        }
    imaging::filters::gaussianBlurInterleaved(acc.data(), w, h, 4, sigma);
    Image out = im.clone();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float k = mask.at<float>(y, x);
            // Unmasked pixels keep their input values exactly.
            if (k == 0) continue;
            const float* a = &acc[(std::size_t(y) * w + x) * 4];
            // 0.004 keeps the divisor above zero where the blurred weight is near zero, deep
            // inside a wide masked area.
            const float inv = 1.0f / (a[3] + 0.004f);
            // Blends the fill by the mask value, so a 0.8 or 0.6 mask keeps part of the original.
            for (int c = 0; c < 3; ++c) out.pixel(x, y)[c] = k * (a[c] * inv) + (1 - k) * out.pixel(x, y)[c];
        }
    return out;
}

TEST(InpaintFill, SparseRectanglesEqualTheWholeImageFill) {
    // Lone specks, a speck at a corner, a long diagonal stroke (cut along the
    // grid) and an L whose bounding box holds another group's cells. Wide
    // blurs run on sums, whose rounding depends on where a line starts: a
    // crop and the whole image agree to ~2e-5, far below a 16-bit step.
    const int w = 1400, h = 1100;
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            p[0] = 0.2f + 0.6f * x / w;
            p[1] = 0.5f + 0.3f * std::sin(x * 0.07f) * std::cos(y * 0.05f);
            p[2] = 0.3f + 0.4f * y / h;
            p[3] = 1;
        }
    cv::Mat mask = cv::Mat::zeros(h, w, CV_32F);
    // Filled radius-3 discs: lone ones, one at the far corner (1397, 1097) and one on the left
    // edge (0, 600).
    for (auto [x, y] : {std::pair{100, 100}, {700, 40}, {1397, 1097}, {0, 600}, {430, 905}})
        cv::circle(mask, {x, y}, 3, 1.0, cv::FILLED);
    // A diagonal stroke of value 0.8, 2 px thick, across most of the image.
    cv::line(mask, {200, 300}, {1300, 1000}, 0.8, 2);
    // These two lines form an L whose bounding box also holds the 0.6 disc at (1200, 200).
    cv::line(mask, {900, 100}, {900, 500}, 1.0, 3);
    cv::line(mask, {900, 500}, {1300, 500}, 1.0, 3);
    cv::circle(mask, {1200, 200}, 4, 0.6, cv::FILLED);
    for (double radius : {4.0, 12.0, 28.0}) {
        // The radius is passed as the reference blur's sigma.
        const Image mine = inpaintFill(im, mask, radius), ref = wholeImageFill(im, mask, float(radius));
        float worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(mine.pixel(x, y)[c] - ref.pixel(x, y)[c]));
        // Alpha is compared too; every channel must agree within 1e-4.
        EXPECT_LT(worst, 1e-4f) << radius;
    }
}

TEST(BlurMask, ZeroBeyondTheBlursReachAndUnchangedWithin) {
    // Wide blurs run on sums that leave rounding residue along whole rows and
    // columns; the mask keeps the blur's values near its set pixels and is
    // exactly 0 further out, where the residue was all the blur left.
    const int w = 2000, h = 1500;
    // Two radius-9 discs near opposite corners, so most of the plane lies far from both.
    const cv::Point a{300, 200}, b{1700, 1300};
    cv::Mat mask = cv::Mat::zeros(h, w, CV_32F);
    cv::circle(mask, a, 9, 1.0, cv::FILLED);
    cv::circle(mask, b, 9, 1.0, cv::FILLED);
    for (double sigma : {2.0, 3.75, 12.0}) {
        cv::Mat plain = mask.clone(), mine = mask.clone();
        imaging::filters::gaussianBlurInterleaved(plain.ptr<float>(), w, h, 1, float(sigma));
        blurMask(mine, sigma);
        auto distance = [&](int x, int y) {
            // Chebyshev distance to the nearer disc centre.
            return std::min(std::max(std::abs(x - a.x), std::abs(y - a.y)), std::max(std::abs(x - b.x), std::abs(y - b.y)));
        };
        float dropped = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float m = mine.at<float>(y, x), p = plain.at<float>(y, x);
                const int d = distance(x, y);
                // Within 9 + 3σ of a disc the mask equals the plain blur bit for bit; for σ 12
                // that is 45 px.
                if (d <= 9 + 3 * sigma) {
                    ASSERT_EQ(m, p) << x << "," << y;
                }
                // Beyond 9 + 4σ + 96 every value must be exactly 0; for σ 12 that is past 153 px.
                if (d > 9 + 4 * sigma + 96) {
                    ASSERT_EQ(m, 0.0f) << x << "," << y;
                }
                // Any value that differs from the plain blur must have been set to 0. dropped
                // records the largest plain value lost.
                if (m != p) {
                    ASSERT_EQ(m, 0.0f) << x << "," << y;
                    dropped = std::max(dropped, std::fabs(p));
                }
            }
        // What was dropped: tails under 1e-5 of the mask's peak, rounding of
        // the sums included.
        EXPECT_LT(dropped, 1e-5f) << sigma;
    }
}

}  // namespace
