// White-balance maths pinned to reference vectors. Vectors are given to six
// decimals, so 1e-6 is the comparison limit (half a unit of the last digit,
// plus the rounding of the reference itself).
#include "imaging/color/white_balance.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using namespace orv::imaging;

namespace {

constexpr double kTol = 1e-6;

class WhiteBalance : public ::testing::Test {
protected:
    orv::test::TempHome home;
};

void expectRgb(const Rgb3& got, double r, double g, double b, const char* what) {
    EXPECT_NEAR(got.r, r, kTol) << what;
    EXPECT_NEAR(got.g, g, kTol) << what;
    EXPECT_NEAR(got.b, b, kTol) << what;
}

}  // namespace

TEST_F(WhiteBalance, KelvinToRgbVectors) {
    struct Case { double k, r, g, b; };
    const Case cases[] = {
        {6500, 1, 0.9965101328455601, 0.9805565033048651},
        {2000, 1, 0.536739, 0.054526},
        {10000, 0.790997, 0.855179, 1},
    };
    for (const auto& c : cases) {
        expectRgb(kelvinToRGB(c.k), c.r, c.g, c.b, std::to_string(c.k).c_str());
    }
    // Exactly at the table's edges: blue is 0 at t <= 19 and 255 at t >= 66.
    EXPECT_EQ(kelvinToRGB(1900).b, 0.0);
    EXPECT_EQ(kelvinToRGB(6600).b, 1.0);
    EXPECT_EQ(kelvinToRGB(6600).r, 1.0);
    // Every channel stays within 0..1 far outside the usual range.
    for (double k : {0.0, 100.0, 1000.0, 40000.0, 1e6}) {
        Rgb3 c = kelvinToRGB(k);
        for (double v : {c.r, c.g, c.b}) {
            EXPECT_GE(v, 0.0) << k;
            EXPECT_LE(v, 1.0) << k;
        }
    }
}

TEST_F(WhiteBalance, PlanckianLocusVectorsAndClamps) {
    struct Case { double k, x, y; };
    const Case cases[] = {
        {6500, 0.313494, 0.323663},
        {1500, 0.564638, 0.402887},
        {1667, 0.564638, 0.402887},
        {30000, 0.252473, 0.252255},
        {25000, 0.252473, 0.252255},
        {NAN, 0.252473, 0.252255},  // not a number acts as 25000
    };
    for (const auto& c : cases) {
        Chromaticity xy = cctToXY(c.k);
        EXPECT_NEAR(xy.x, c.x, kTol) << c.k;
        EXPECT_NEAR(xy.y, c.y, kTol) << c.k;
    }
}

TEST_F(WhiteBalance, GainsVectors) {
    struct Case { double temp, tint, r, g, b; };
    const Case cases[] = {
        {6500, 0, 1, 1, 1},
        {3200, 0, 0.699131, 1.048483, 1.405677},
        {6500, 50, 1.283662, 0.887043, 1.283662},
        {1000, 0, 0.569846, 1.090787, 1.367308},
        {2000, 0, 0.569846, 1.090787, 1.367308},
    };
    for (const auto& c : cases) {
        Rgb3 g = wbGains(c.temp, c.tint);
        expectRgb(g, c.r, c.g, c.b, (std::to_string(c.temp) + "/" + std::to_string(c.tint)).c_str());
        EXPECT_NEAR(0.2126 * g.r + 0.7152 * g.g + 0.0722 * g.b, 1.0, 1e-12);
    }
    // Neutral is exact, and a tint beyond the slider acts as its bound.
    Rgb3 n = wbGains(6500, 0);
    EXPECT_EQ(n.r, 1.0);
    EXPECT_EQ(n.g, 1.0);
    EXPECT_EQ(n.b, 1.0);
    Rgb3 a = wbGains(5000, 250), b = wbGains(5000, 100);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.b, b.b);
    // Every gain stays within the soft limit for any setting.
    for (double t : {1000.0, 2000.0, 20000.0})
        for (double tint : {-300.0, 0.0, 300.0}) {
            Rgb3 g = wbGains(t, tint);
            for (double v : {g.r, g.g, g.b}) {
                EXPECT_TRUE(std::isfinite(v));
                EXPECT_GT(v, 0.0);
            }
        }
}

TEST_F(WhiteBalance, MatrixVectors) {
    struct Case { double temp, tint; std::array<double, 9> m; };
    const Case cases[] = {
        {6500, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {3200, 0, {0.771928, -0.214209, -0.071593, 0.006955, 1.033522, -0.034276, 0.004941, 0.012861, 2.433931}},
        {6500, 50, {1.070820, 0.108797, -0.002283, -0.003615, 0.937450, -0.006510, 0.000406, 0.001923, 1.195397}},
    };
    for (const auto& c : cases) {
        auto m = wbMatrix(c.temp, c.tint);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], c.m[i], kTol) << c.temp << "/" << c.tint << " m" << i;
    }
}

TEST_F(WhiteBalance, MatrixKeepsGreyAtUnitLuminanceAndClampsTint) {
    for (double temp : {2000.0, 3200.0, 5000.0, 6500.0, 9000.0, 15000.0})
        for (double tint : {-100.0, -30.0, 0.0, 45.0, 100.0}) {
            auto m = wbMatrix(temp, tint);
            double s = 0.2126 * (m[0] + m[1] + m[2]) + 0.7152 * (m[3] + m[4] + m[5]) + 0.0722 * (m[6] + m[7] + m[8]);
            EXPECT_NEAR(s, 1.0, 1e-12) << temp << "/" << tint;
        }
    EXPECT_EQ(wbMatrix(4000, 250), wbMatrix(4000, 100));
    EXPECT_EQ(wbMatrix(4000, -250), wbMatrix(4000, -100));
    // A positive tint is magenta (green falls against red and blue), a lower
    // temperature cools (blue gain above red).
    auto mg = wbMatrix(6500, 50);
    EXPECT_LT(mg[4], mg[0]);
    auto cool = wbMatrix(3200, 0);
    EXPECT_GT(cool[8], cool[0]);
}

// Low temperatures with a strong magenta tint used to push the white's blue
// cone response through zero: the grey's scale went negative and the blue
// channel of every picture turned black. The shift is now shortened to keep
// the white adaptable, so every setting the picker and the automatic
// balance can hand out gives a finite, normalised matrix with a blue gain.
TEST_F(WhiteBalance, MatrixStaysUsableAcrossTheWholeRange) {
    for (double temp = 2000; temp <= 12000; temp += 250)
        for (double tint = -100; tint <= 100; tint += 12.5) {
            auto m = wbMatrix(temp, tint);
            double s = 0.2126 * (m[0] + m[1] + m[2]) + 0.7152 * (m[3] + m[4] + m[5]) + 0.0722 * (m[6] + m[7] + m[8]);
            for (double v : m) ASSERT_TRUE(std::isfinite(v)) << temp << "/" << tint;
            EXPECT_NEAR(s, 1.0, 1e-9) << temp << "/" << tint;
            // The blue of a white is what the fault took away.
            EXPECT_GT(m[6] + m[7] + m[8], 0.5) << temp << "/" << tint;
        }
    // The reported case: 3200 K with full magenta keeps its blue channel.
    auto hot = wbMatrix(3200, 100);
    EXPECT_GT(hot[6] + hot[7] + hot[8], 0.5);
    // Shortening is continuous: just below the limit the tint still acts.
    EXPECT_NE(wbMatrix(3200, 100), wbMatrix(3200, 0));
}
