// Density conversion: the synthetic wedge comes out neutral and monotone and
// does not depend on the scanner light; frames, modes, roll references and
// strips behave as the engine promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/density/Analysis.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "tests/engine/density_fixtures.h"
#include "tests/support/TempHome.h"

namespace orv::engine {
namespace {

// Tolerance of neutrality and of scanner-light invariance. Pixels read the
// table entry at or below their transmission (no interpolation), so a
// channel's density can be off by up to log10(1 + 1/idx), idx >= 80 on the
// wedge (its densest blue transmits 0.3 * 10^-1.12 = 0.023, entry 62..63 at
// gain 1, more with the gains below): at most 0.0069 in density, 0.0077 in
// normalised density over a span of about 0.9. The transfer's slope is below
// 1.7 over the wedge and the finish's saturation 1.15 with vibrance at most
// 1.15 widens a channel difference by at most 1.33, so channels stay within
// 0.0077 * 1.7 * 1.33 = 0.0174 < 3/255 (0.0118)... except where the slope
// is high, in the darkest tones, whose transmissions are large and whose
// lookup error is ten times smaller. 3/255 covers both.
constexpr float kTol = 3.0f / 255.0f;

class DensityConvertTest : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(DensityConvertTest, WedgeIsNeutralAtWarmthMinus100AndMonotone) {
    const int w = 900, h = 600;
    const auto neg = test::makeWedgeNegative(w, h);
    const test::WedgeLayout L = test::wedgeLayout(w, h);
    DensityConvParams conv;
    conv.warmth = -100;
    const auto pos = convertDensityPixels(neg, {}, {}, false, {}, conv);
    ASSERT_TRUE(pos);
    ASSERT_EQ(pos->image.width(), w);
    ASSERT_EQ(pos->image.height(), h);
    const int y = h / 2;
    float prev = -1, maxDiff = 0;
    for (int x = L.x0; x < L.x1; ++x) {
        const float* p = pos->image.pixel(x, y);
        maxDiff = std::max({maxDiff, std::fabs(p[0] - p[1]), std::fabs(p[2] - p[1])});
        // The finish moves colour around luma but keeps luma, and each table
        // rises with density: luma rises with the scene (to rounding).
        const float luma = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        EXPECT_GE(luma, prev - 1e-5f) << x;
        prev = luma;
        EXPECT_EQ(p[3], 1.0f);
    }
    EXPECT_LE(maxDiff, kTol);
    EXPECT_GT(pos->image.pixel(L.x1 - 1, y)[1] - pos->image.pixel(L.x0, y)[1], 0.5f);
}

TEST_F(DensityConvertTest, ScannerLightGainDoesNotChangeThePositive) {
    const int w = 900, h = 600;
    const auto ref = convertDensityPixels(test::makeWedgeNegative(w, h), {}, {}, false, {});
    ASSERT_TRUE(ref);
    for (auto gain : {std::array<float, 3>{1.1f, 0.85f, 1.25f}, std::array<float, 3>{0.6f, 1.4f, 0.9f}}) {
        const auto pos = convertDensityPixels(test::makeWedgeNegative(w, h, gain), {}, {}, false, {});
        ASSERT_TRUE(pos);
        float maxDiff = 0;
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    maxDiff = std::max(maxDiff, std::fabs(pos->image.pixel(x, y)[c] - ref->image.pixel(x, y)[c]));
        EXPECT_LE(maxDiff, kTol) << gain[0];
    }
}

TEST_F(DensityConvertTest, FrameBounds) {
    const auto neg = test::makeWedgeNegative(200, 100);
    struct Case { NormRect frame; int w, h; };
    const Case cases[] = {
        {{0.5, 0.5, 0.0, 0.0}, 1, 1},        // zero size still converts one column and row
        {{-0.2, 0.5, 0.5, 0.7}, 60, 50},     // clipped to the image
        {{0.25, 0.1, 0.5, 0.5}, 100, 50},
        {{0.75, 0.75, -0.5, -0.5}, 100, 50},  // negative sizes count by their size
    };
    for (const Case& c : cases) {
        const auto pos = convertDensityPixels(neg, c.frame, {}, false, {});
        ASSERT_TRUE(pos);
        EXPECT_EQ(pos->image.width(), c.w);
        EXPECT_EQ(pos->image.height(), c.h);
    }
}

TEST_F(DensityConvertTest, StripRows) {
    EXPECT_EQ(densityStripRows(4000, 3000), 786);
    EXPECT_EQ(densityStripRows(4000, 500), 500);
    EXPECT_EQ(densityStripRows(98305, 3000), 32);
    EXPECT_EQ(densityStripRows(100, 20), 32);   // lower than 32 rows: one strip
    EXPECT_EQ(densityStripRows(0, 20), 32);
}

TEST_F(DensityConvertTest, StripsAndInPlaceMatchTheDirectConversion) {
    // Wide enough for strips of 32 rows: three strips.
    const int w = 98305, h = 80;
    std::array<std::array<float, 4>, 200> patches;
    for (int i = 0; i < 200; ++i) {
        const float d = float(i) / 150.0f;
        patches[i] = {0.8f * std::pow(10.0f, -d), 0.5f * std::pow(10.0f, -d * 0.9f), 0.3f * std::pow(10.0f, -d * 1.1f), 1};
    }
    imaging::Image neg(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(neg.pixel(x, y), patches[(x * 7 + y * 13) % 200].data(), 16);
    const auto direct = convertDensityPixels(neg, {}, {}, false, {});
    ASSERT_TRUE(direct);
    const auto copy = convertDensityStrips(neg.clone(), direct->analysis, {}, false, {}, false);
    ASSERT_TRUE(copy);
    imaging::Image mine = neg.clone();
    const auto inPlace = convertDensityStrips(mine, direct->analysis, {}, false, {}, true);
    ASSERT_TRUE(inPlace);
    EXPECT_TRUE(inPlace->sharesPixelsWith(mine));
    for (const imaging::Image* img : {&*copy, &*inPlace})
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(0, std::memcmp(img->row(y), direct->image.row(y), std::size_t(w) * 16)) << y;
    EXPECT_FALSE(convertDensityStrips(imaging::Image::filled(16, 100, 0.5f, 0.5f, 0.5f), direct->analysis, {}, false, {}, false));
}

TEST_F(DensityConvertTest, ModesAndTableEnds) {
    const auto neg = test::makeWedgeNegative(300, 200);
    const auto a = densityAnalyze(neg, {}, {});
    ASSERT_TRUE(a);
    DensityConvParams bn;
    bn.bn = 1;
    bn.bnFiltro = 3;
    const auto tables = *densityLUTs(*a, bn);
    const auto bw = convertDensityPixels(neg, {}, a, false, {}, bn);
    const auto mono = convertDensityPixels(neg, {}, a, true, {}, bn);
    ASSERT_TRUE(bw && mono);
    const auto weights = *bn.pesosBN();
    for (int x = 0; x < 300; x += 13) {
        const float* s = neg.pixel(x, 100);
        const float* p = bw->image.pixel(x, 100);
        const float y = weights[0] * tables[0][densityTableIndex(s[0])] + weights[1] * tables[1][densityTableIndex(s[1])] +
                        weights[2] * tables[2][densityTableIndex(s[2])];
        EXPECT_FLOAT_EQ(p[0], std::max(y, 0.0f));
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[0], p[2]);
        const float* m = mono->image.pixel(x, 100);
        EXPECT_EQ(m[0], tables[1][densityTableIndex(s[1])]);
        EXPECT_EQ(m[2], m[0]);
    }
    struct Case { float v; int idx; };
    const Case cases[] = {{-1, 0}, {0, 0}, {std::nanf(""), 0}, {1.5f, 4095}, {7, 4095}, {INFINITY, 4095}, {0.1f, 273}};
    for (const Case& c : cases) EXPECT_EQ(densityTableIndex(c.v), c.idx) << c.v;
}

TEST_F(DensityConvertTest, RollReferenceAndPooledColour) {
    const auto neg = test::makeWedgeNegative(300, 200);
    const auto tiny = imaging::Image::filled(16, 16, 0.4f, 0.3f, 0.2f);  // too small to analyse
    RollReference ref;
    ref.analysis = *densityAnalyze(test::makeWedgeNegative(300, 200, {1.2f, 1.0f, 0.8f}), {}, {});
    ref.analysis.bp = 0.05f;
    ref.analysis.wp = 0.7f;

    // syncExposure, nothing given: not measured, the merged (reference) analysis comes back.
    ref.syncExposure = true;
    auto pos = convertDensityPixels(tiny, {}, {}, false, ref);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->analysis, ref.analysis);

    // Without syncExposure the photo is measured and its own analysis returned.
    ref.syncExposure = false;
    pos = convertDensityPixels(neg, {}, {}, false, ref);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->analysis, *densityAnalyze(neg, {}, {}));
    // ... and a photo that cannot be measured converts with the reference alone.
    pos = convertDensityPixels(tiny, {}, {}, false, ref);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->analysis, ref.analysis);

    // A pooled colour is ignored under a reference.
    PooledColor pooled;
    pooled.ratioR = 3;
    pooled.ratioB = 0.2f;
    pooled.devN.assign(3, std::vector<float>(12, 0.3f));
    pooled.n = 5;
    const auto with = convertDensityPixels(neg, {}, {}, false, ref, {}, pooled);
    ASSERT_TRUE(with);
    const auto without = convertDensityPixels(neg, {}, {}, false, ref);
    for (int y = 0; y < 200; y += 9)
        ASSERT_EQ(0, std::memcmp(with->image.row(y), without->image.row(y), 300 * 16));

    // No reference, no analysis possible: no conversion.
    EXPECT_FALSE(convertDensityPixels(tiny, {}, {}, false, {}));
    // A damaged analysis cannot be converted.
    DensityAnalysis damaged = ref.analysis;
    damaged.ctrlX.resize(2);
    EXPECT_FALSE(convertDensityPixels(neg, {}, damaged, false, {}));
}

// A flat scan has no tone range (black and white point meet). Whatever its
// colour, and whether its base sits exactly on a table entry or a hair below
// one, the positive must be one neutral tone, never a pure channel.
TEST_F(DensityConvertTest, UniformScansComeOutNeutral) {
    struct Case { const char* name; std::array<float, 3> rgb; float noise; };
    const Case cases[] = {
        {"white", {1, 1, 1}, 0},
        {"white measured a hair low in green", {1, 0.9999999f, 1}, 0},
        {"white a hair low in red and blue", {0.9999999f, 1, 0.9999999f}, 0},
        {"mid grey", {0.5f, 0.5f, 0.5f}, 0},
        {"orange mask", {0.8f, 0.5f, 0.3f}, 0},
        {"dark", {0.01f, 0.012f, 0.009f}, 0},
        {"brighter than the tables", {1.7f, 1.6f, 1.8f}, 0},
        {"white with sensor noise", {0.98f, 0.98f, 0.98f}, 0.002f},
    };
    for (const Case& c : cases) {
        auto neg = imaging::Image::filled(96, 64, c.rgb[0], c.rgb[1], c.rgb[2]);
        // Deterministic noise in every channel, independent per channel.
        for (int y = 0; y < neg.height(); ++y)
            for (int x = 0; x < neg.width(); ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const unsigned hsh = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(ch) * 83492791u;
                    neg.pixel(x, y)[ch] += c.noise * (float(hsh % 2001) / 1000.0f - 1.0f);
                }
        const auto pos = convertDensityPixels(neg, {}, {}, false, {});
        ASSERT_TRUE(pos) << c.name;
        float spread = 0;
        std::array<double, 3> mean{};
        for (int y = 0; y < neg.height(); ++y)
            for (int x = 0; x < neg.width(); ++x) {
                const float* p = pos->image.pixel(x, y);
                spread = std::max(spread, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
                for (int ch = 0; ch < 3; ++ch) mean[std::size_t(ch)] += p[ch] / double(neg.width() * neg.height());
            }
        if (c.noise == 0) {
            EXPECT_LE(spread, 0.5f / 255) << c.name;
        } else {
            // Noise stays noise around a neutral tone, never a pure channel.
            EXPECT_LE(spread, 0.1f) << c.name;
            EXPECT_NEAR(mean[0], mean[1], 1.5 / 255) << c.name;
            EXPECT_NEAR(mean[2], mean[1], 1.5 / 255) << c.name;
        }
    }
    // The same for a stored analysis of a flat frame handed in as it is.
    DensityAnalysis flat;
    flat.base = {1, 0.9999999f, 1};
    flat.ctrlX = {{0}, {0}, {0}};
    flat.ctrlY = {{0}, {0}, {0}};
    flat.bp = flat.wp = 0;
    const auto pos = convertDensityPixels(imaging::Image::filled(32, 32, 1, 0.9999999f, 1), {}, flat, false, {});
    ASSERT_TRUE(pos);
    const float* p = pos->image.pixel(5, 5);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[2], p[1]);
}

TEST_F(DensityConvertTest, DensityStocks) {
    struct Case { const char* stock; bool density, mono; };
    const Case cases[] = {{"generic", true, false}, {"bw", true, true}, {"densidad", true, false},
                          {"densidad-portra", true, false}, {"Generic", false, false}, {"BW", false, false},
                          {"portra400", false, false}, {"", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(densityStock(c.stock), c.density) << c.stock;
        EXPECT_EQ(densityMono(c.stock), c.mono) << c.stock;
    }
}

}  // namespace
}  // namespace orv::engine
