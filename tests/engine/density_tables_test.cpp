// Look-up tables, the transfer and tone shaping, and the colour finish.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/density/Constants.h"
#include "engine/density/Finish.h"
#include "engine/density/Tables.h"
#include "tests/support/TempHome.h"

namespace orv::engine {
namespace {

using V = std::vector<float>;

// Identity curves, base 1, black point 0, white point 1: the normalised
// density of a channel is its warmth factor times log10(1 / T).
DensityAnalysis identityAnalysis(std::vector<float> base = {1, 1, 1}) {
    DensityAnalysis a;
    a.base = std::move(base);
    a.ctrlX = {V{}, V{}, V{}};
    a.ctrlY = {V{}, V{}, V{}};
    a.bp = 0;
    a.wp = 1;
    return a;
}

// Maps table entry j onto transmission j * 1.5 / 4095, so the 4096 entries span T from 0 to 1.5:
// entry 273 is T = 0.1 and entry 2730 is T = 1.0.
float entryTransmission(int j) { return float(j) / 4095.0f * 1.5f; }
// Density as log10(base / T): T is floored at 1e-4, so zero transmission with base 1 gives density
// 4, and the ratio is floored at 1, so any T at or above the base gives density 0.
float densityAt(float t, float base) { return float(std::log10(std::max(double(base) / std::max(t, 1e-4f), 1.0))); }

// sRGB encoding of a linear value, linear below 0.0031308 and a 2.4 power above, used to state the
// expected baked outputs.
float srgb(float y) { return y <= 0.0031308f ? 12.92f * y : float(1.055 * std::pow(double(y), 1 / 2.4) - 0.055); }

class DensityTablesTest : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(DensityTablesTest, WarmthFactorsScaleNormalisedDensity) {
    struct Case { double warmth; std::array<float, 3> k; };
    // Warmth 0 expects factors 1.03, 1.0 and 0.962 for red, green and blue; -150 expects the same
    // factors as -100, so warmth below -100 acts as -100.
    const Case cases[] = {{0, {1.03f, 1.0f, 0.962f}}, {-100, {1, 1, 1}}, {-150, {1, 1, 1}}};
    for (const Case& c : cases) {
        DensityConvParams conv;
        conv.warmth = c.warmth;
        const auto t = densityLUTs(identityAnalysis(), conv);
        ASSERT_TRUE(t);
        for (int ch = 0; ch < 3; ++ch)
            for (int j : {0, 1, 100, 1000, 2730, 4095}) {
                // Expected entry: the channel factor times the identity density, then baked with
                // the same settings.
                const float n = c.k[ch] * densityAt(entryTransmission(j), 1.0f);
                EXPECT_NEAR((*t)[ch][j], densityBake(n, conv), 1e-6) << c.warmth << " " << ch << " " << j;
            }
    }
}

TEST_F(DensityTablesTest, TransmissionAboveBaseIsClearFilm) {
    const auto t = densityLUTs(identityAnalysis({0.5f, 0.4f, 0.3f}));
    ASSERT_TRUE(t);
    // The value of density 0, which any entry past the channel's base must hold.
    const float clear = densityBake(0, DensityConvParams{});
    // The largest base, 0.5, is reached at entry 1365 (T exactly 0.5); from entry 1366 on every
    // channel's T exceeds its base, so density clamps to 0.
    for (int ch = 0; ch < 3; ++ch)
        for (int j = 1366; j < 4096; ++j) ASSERT_EQ((*t)[ch][j], clear);
    // Every value of the tables lies in 0..1.
    for (const auto& table : *t)
        for (float v : table) ASSERT_TRUE(v >= 0 && v <= 1);
}

TEST_F(DensityTablesTest, BakeEnds) {
    for (std::int64_t profile : {0, 1, 2, 3, 4, 5}) {
        DensityConvParams conv;
        conv.profile = profile;
        // Only profile 3 has a raised floor: deep negative inputs bake to the sRGB of 0.035 rather
        // than 0.
        const float floor = profile == 3 ? srgb(0.035f) : 0.0f;
        for (float x : {-0.085f, -0.2f, -5.0f}) EXPECT_NEAR(densityBake(x, conv), floor, 1e-6) << profile;
    }
    DensityConvParams linear;
    linear.profile = 1;
    // Profile 1 saturates at 1 from 1.3 upward.
    for (float x : {1.3f, 1.5f, 9.0f}) EXPECT_EQ(densityBake(x, linear), 1.0f);
    EXPECT_NEAR(densityBake(0.5f, linear), srgb(0.5f), 1e-6);  // identity between toe and shoulder

    // Full highlight range: shoulder from 0.60, rational only.
    DensityConvParams wide = linear;
    wide.rangoAltas = 100;
    for (float x : {0.7f, 1.0f, 1.6f}) {
        // Worked case: x = 1.0 gives xn = 1.0, so 0.6 + 0.4 * 0.5 = 0.8, and the expected bake is
        // srgb(0.8).
        const float xn = (x - 0.6f) / 0.4f;
        EXPECT_NEAR(densityBake(x, wide), srgb(0.6f + 0.4f * xn / (xn + 1)), 1e-6) << x;
    }
    DensityConvParams over = wide, under = linear;
    // 150 must bake as 100 and -20 as the default, so the highlight range acts as clamped to
    // 0..100.
    over.rangoAltas = 150;
    under.rangoAltas = -20;
    for (float x : {0.5f, 0.9f, 1.2f}) {
        EXPECT_EQ(densityBake(x, over), densityBake(x, wide));
        EXPECT_EQ(densityBake(x, under), densityBake(x, linear));
    }
}

TEST_F(DensityTablesTest, UnknownProfilesToneLikeProfileZero) {
    for (float x : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f})
        for (std::int64_t p : {7, -1, 100}) EXPECT_EQ(densityTone(x, p), densityTone(x, 0));
}

TEST_F(DensityTablesTest, SettingsThatLeaveTablesUnchanged) {
    DensityAnalysis withPcts = identityAnalysis();
    // Three channel rows of seven percentiles each, all the same length.
    withPcts.labPcts = FloatRows{{0.05f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f},
                                 {0.02f, 0.1f, 0.25f, 0.45f, 0.6f, 0.8f, 0.9f},
                                 {0.1f, 0.2f, 0.4f, 0.6f, 0.75f, 0.95f, 1.1f}};
    // Builds tables from default settings with one change applied; the dereference relies on the
    // analysis being whole.
    auto tables = [](const DensityAnalysis& a, auto set) {
        DensityConvParams c;
        set(c);
        return *densityLUTs(a, c);
    };
    const auto plain = tables(withPcts, [](DensityConvParams&) {});
    EXPECT_EQ(tables(withPcts, [](DensityConvParams& c) { c.lab = 1; }), plain);           // below the threshold
    EXPECT_EQ(tables(identityAnalysis(), [](DensityConvParams& c) { c.lab = 100; }),
              tables(identityAnalysis(), [](DensityConvParams&) {}));                     // no labPcts
    EXPECT_NE(tables(withPcts, [](DensityConvParams& c) { c.lab = 100; }), plain);
    DensityAnalysis uneven = identityAnalysis();                                           // damaged: no balance
    // Rows of lengths 3, 3 and 2: with uneven rows the lab balance is skipped and the tables equal
    // the plain ones.
    uneven.labPcts = FloatRows{{0.05f, 0.1f, 0.3f}, {0.02f, 0.1f, 0.25f}, {0.1f, 0.2f}};
    EXPECT_EQ(tables(uneven, [](DensityConvParams& c) { c.lab = 100; }), plain);

    const auto magenta100 = tables(withPcts, [](DensityConvParams& c) { c.sombrasMagenta = 100; });
    EXPECT_NE(magenta100, plain);
    // Magenta shadows saturate at 100: 150 gives the same tables.
    EXPECT_EQ(tables(withPcts, [](DensityConvParams& c) { c.sombrasMagenta = 150; }), magenta100);
    // With bn set, magenta shadows leave the green table as in the plain tables; only green is
    // compared.
    EXPECT_EQ(tables(withPcts, [](DensityConvParams& c) { c.sombrasMagenta = 100; c.bn = 1; })[1], plain[1]);
}

TEST_F(DensityTablesTest, DamagedAnalysisHasNoTables) {
    DensityAnalysis a = identityAnalysis();
    // Two base values instead of three leave no tables from either builder.
    a.base.resize(2);
    EXPECT_FALSE(densityLUTs(a));
    EXPECT_FALSE(densityNormLUTs(a, {}));
    a = identityAnalysis();
    // Control rows for one channel only also leave no tables.
    a.ctrlY.resize(1);
    EXPECT_FALSE(densityLUTs(a));
}

TEST_F(DensityTablesTest, NormTablesHoldHalfTheNormalisedDensity) {
    const auto t = densityNormLUTs(identityAnalysis(), DensityConvParams{});
    ASSERT_TRUE(t);
    // Entry 273 stands for T = 0.1: green density 1, so 0.5.
    EXPECT_NEAR((*t)[1][273], 0.5f * densityAt(entryTransmission(273), 1.0f), 1e-6);
    EXPECT_NEAR((*t)[1][273], 0.5f, 1e-3);
    // Entry 0 is T = 0, floored to 1e-4: density 4, half of it 2, clamped to 1.
    EXPECT_EQ((*t)[1][0], 1.0f);   // density 4 clamps
    for (const auto& table : *t)
        for (float v : table) ASSERT_TRUE(v >= 0 && v <= 1);
}

TEST_F(DensityTablesTest, ToneShapeEnds) {
    DensityConvParams c;
    c.contrast = 100;
    EXPECT_EQ(densityToneShape(0.0f, c), 0.0f);
    EXPECT_EQ(densityToneShape(1.0f, c), 1.0f);
    // Full contrast bends like x² (3 - 2x): 0.0625 * 2.5 = 0.15625 at x = 0.25, with the ends
    // fixed at 0 and 1.
    EXPECT_NEAR(densityToneShape(0.25f, c), 0.25f * 0.25f * (3 - 0.5f), 1e-6);
    c.contrast = -100;
    EXPECT_NEAR(densityToneShape(0.9f, c), 0.5f, 1e-6);  // (x - 0.5) * 0 + 0.5
    c = {};
    c.shadows = 100;
    // Full shadows lift black from 0 to 0.28.
    EXPECT_NEAR(densityToneShape(0.0f, c), 0.28f, 1e-6);
}

TEST_F(DensityTablesTest, FinishKeepsGreysGreyAndBlackBlack) {
    struct Case { float v, vib, sky; };
    // Grey levels from black to white with vibrance and sky weights spread over their range.
    const Case cases[] = {{0, 0.15f, 0}, {0, 2.6f, 1}, {0.1f, 0.15f, 0}, {0.5f, 2.6f, 1}, {0.9f, 1, 0.5f}, {1, 2.6f, 1}};
    for (const Case& c : cases) {
        float r = c.v, g = c.v, b = c.v;
        densityLabFinish(r, g, b, c.vib, c.sky);
        EXPECT_FLOAT_EQ(r, g);
        EXPECT_FLOAT_EQ(b, g);
        EXPECT_NEAR(g, c.v, 1e-6);
    }
    // The sky weight's power comes from a table: within 1.2e-5 of the formula.
    for (int i = 0; i <= 4000; ++i) {
        const float u = float(i) / 4000.0f;
        ASSERT_NEAR(skyPow13(u), std::pow(u, 1.3f), 1.2e-5) << u;
    }
    // Colours are saturated and clamped.
    float r = 0.9f, g = 0.5f, b = 0.2f;
    // With vibrance 0.15 and no sky weight, the orange colour moves away from grey: red rises and
    // blue falls.
    densityLabFinish(r, g, b, 0.15f, 0);
    EXPECT_GT(r, 0.9f);
    EXPECT_LT(b, 0.2f);
}

}  // namespace
}  // namespace orv::engine
