// Conversion settings: equality, derived quantities, fixed base, black-and-
// white weights and the cache-key text; and the curve evaluation of an
// analysis.
#include "engine/records.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using namespace orv::engine;

namespace {

class ConvParams : public ::testing::Test {
protected:
    orv::test::TempHome home;
};
using DensityCurve = ConvParams;

DensityConvParams with(void (*set)(DensityConvParams&)) {
    DensityConvParams p;
    set(p);
    return p;
}

}  // namespace

TEST_F(ConvParams, EqualityAndNeutral) {
    DensityConvParams a;
    EXPECT_TRUE(a.isNeutral());
    EXPECT_EQ(a, DensityConvParams::neutral);
    a.exposure = -0.0;
    EXPECT_TRUE(a.isNeutral());  // minus zero equals zero
    a.exposure = NAN;
    EXPECT_FALSE(a == a);  // a NaN field equals nothing, itself included
    EXPECT_FALSE(a.isNeutral());
    DensityConvParams b, c;
    b.exposure = 10.2;
    c.exposure = 10.4;
    EXPECT_NE(b, c);
    EXPECT_EQ(b.cacheKey(), c.cacheKey());  // they share a key...
    EXPECT_NE(b.exactKey(), c.exactKey());  // ...but not the exact text
    DensityConvParams z;
    z.red = -0.0;
    EXPECT_EQ(z.exactKey(), DensityConvParams{}.exactKey());
}

TEST_F(ConvParams, SliderResponseAndDerivedQuantities) {
    // s(50) = 0.5^1.7; float arithmetic after s, so 1e-6 covers the rounding.
    struct Case { double v; float s; };
    const Case cases[] = {{50, 0.307786f}, {-50, -0.307786f}, {0, 0}, {100, 1}, {150, 1}, {-150, -1}, {NAN, 1}, {-100, -1}};
    for (const auto& c : cases) EXPECT_NEAR(DensityConvParams::slider(c.v), c.s, 1e-6) << c.v;

    DensityConvParams p;
    p.exposure = p.red = p.blue = p.warmth = p.lab = p.vib = p.sky = 50;
    p.contrast = p.shadows = p.highlights = 50;
    EXPECT_NEAR(p.expD(), 0.107725, 1e-6);
    EXPECT_NEAR(p.redD(), 0.046168, 1e-6);
    EXPECT_NEAR(p.blueD(), 0.046168, 1e-6);
    EXPECT_NEAR(p.warmT(), 1.307786, 1e-6);
    EXPECT_NEAR(p.vibK(), 0.800244, 1e-6);
    EXPECT_NEAR(p.labS(), 0.307786, 1e-6);
    EXPECT_NEAR(p.skyS(), 0.307786, 1e-6);
    EXPECT_NEAR(p.contrastK(), 0.307786, 1e-6);
    EXPECT_TRUE(p.hasTone());

    DensityConvParams q;
    q.warmth = -150;
    q.vib = -50;
    q.lab = -10;
    EXPECT_EQ(q.warmT(), 0.0f);
    EXPECT_EQ(q.vibK(), 0.0f);
    EXPECT_EQ(q.labS(), 0.0f);
    EXPECT_FALSE(q.hasTone());
}

TEST_F(ConvParams, FixedBaseAndBlackAndWhiteWeights) {
    struct BaseCase { double r, g, b; bool present; };
    const BaseCase bases[] = {
        {0.82, 0.51, 0.33, true}, {0.8, 0, 0, false}, {0.8, 0.5, -0.1, false}, {NAN, 0.5, 0.3, false}, {1e-9, 1e-9, 1e-9, true},
    };
    for (const auto& c : bases) {
        DensityConvParams p;
        p.baseR = c.r;
        p.baseG = c.g;
        p.baseB = c.b;
        auto f = p.baseFija();
        ASSERT_EQ(f.has_value(), c.present) << c.r << "," << c.g << "," << c.b;
        if (f) {
            EXPECT_EQ((*f)[0], float(c.r));
            EXPECT_EQ((*f)[1], float(c.g));
            EXPECT_EQ((*f)[2], float(c.b));
        }
    }

    struct BnCase { double bn; std::int64_t filtro; std::optional<std::array<float, 3>> w; };
    const BnCase bns[] = {
        {0, 3, std::nullopt},
        {-1, 1, std::nullopt},
        {1, 0, std::array<float, 3>{0.27f, 0.57f, 0.16f}},
        {1, 7, std::array<float, 3>{0.27f, 0.57f, 0.16f}},
        {1, 1, std::array<float, 3>{0.37f, 0.63f, 0.0f}},
        {1, 2, std::array<float, 3>{0.63f, 0.43f, -0.06f}},
        {0.5, 3, std::array<float, 3>{1.13f, -0.01f, -0.12f}},
        {1, 4, std::array<float, 3>{0.09f, 0.87f, 0.04f}},
    };
    for (const auto& c : bns) {
        DensityConvParams p;
        p.bn = c.bn;
        p.bnFiltro = c.filtro;
        EXPECT_EQ(p.pesosBN(), c.w) << c.bn << "/" << c.filtro;
    }
}

TEST_F(ConvParams, CacheKeyText) {
    struct Case { DensityConvParams p; const char* key; };
    const Case cases[] = {
        {{}, ""},
        {with([](DensityConvParams& p) {
             p.exposure = 12; p.red = -5; p.profile = 2; p.rangoAltas = 40;
             p.baseR = 0.82; p.baseG = 0.51; p.baseB = 0.33;
             p.bn = 1; p.bnFiltro = 3; p.sombrasMagenta = 25;
         }),
         "|cp12,-5,0,0,2,0,0,0,0,0,0,40|b0.82000,0.51000,0.33000|bn3|sm25"},
        {with([](DensityConvParams& p) { p.exposure = -0.4; }), "|cp-0,0,0,0,0,0,0,0,0,0,0,0"},
        {with([](DensityConvParams& p) { p.bn = 1; p.bnFiltro = 0; }), "|cp0,0,0,0,0,0,0,0,0,0,0,0|bn0"},
        // Halves round to even as printf does; a base not all positive and a
        // non-positive magenta leave no trace; bn's value itself is not kept.
        {with([](DensityConvParams& p) { p.exposure = 2.5; p.vib = 3.5; p.baseR = 0.8; p.sombrasMagenta = -3; }),
         "|cp2,0,0,0,0,0,4,0,0,0,0,0"},
        {with([](DensityConvParams& p) { p.bn = 0.25; p.bnFiltro = -2; p.profile = -1; }),
         "|cp0,0,0,0,-1,0,0,0,0,0,0,0|bn-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.p.cacheKey(), c.key);
    // Independent of the process locale (a decimal comma would break keys).
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(cases[1].p.cacheKey(), cases[1].key);
    std::setlocale(LC_NUMERIC, "C");
}

TEST_F(DensityCurve, SoundCurvesInterpolateAndExtend) {
    DensityAnalysis a;
    a.ctrlX = {{0, 1, 2}, {}, {5}};
    a.ctrlY = {{0, 1, 4}, {}, {7}};
    struct Case { int c; float x, y; };
    const Case cases[] = {
        {0, 3, 7}, {0, -1, -1}, {0, 0.5f, 0.5f}, {0, 1.5f, 2.5f},
        {1, 0.3f, 0.3f},   // no points: identity
        {2, 0.3f, 0.3f},   // one point: identity
        {5, 0.3f, 0.3f},   // no such channel: identity
        {-1, 0.3f, 0.3f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(a.curve(c.c, c.x), c.y) << c.c << " @ " << c.x;

    // Rows of different lengths use the shorter.
    DensityAnalysis b;
    b.ctrlX = {{0, 1, 2, 3}};
    b.ctrlY = {{0, 2}};
    EXPECT_FLOAT_EQ(b.curve(0, 3), 6);
}

TEST_F(DensityCurve, SoundnessAndMonotoneRepair) {
    struct Sana { std::vector<float> xs, ys; bool sana; };
    const Sana sanas[] = {
        {{0, 1, 2}, {0, 1, 2}, true},
        {{0, 1, 2}, {0, 0, 1}, false},
        {{0, 1, 2}, {0, 2, 1}, false},
        {{0, 0, 1}, {0, 1, 2}, false},
        {{0}, {5}, true},
        {{0, 1, 2}, {0, 1}, true},
    };
    for (const auto& c : sanas) EXPECT_EQ(DensityAnalysis::curvaSana(c.xs, c.ys), c.sana);

    struct Mono { std::vector<float> xs, ys; float x, y; };
    const Mono monos[] = {
        {{0, 1, 2}, {0, 2, 1}, 1.5f, 1.5f},
        {{0, 1, 2}, {0, 2, 1}, 3, 2.25f},
        {{0, 1, 2}, {0, 2, 1}, -1, -1.5f},
        {{1, 1.0000001f}, {2, 4}, 1, 3},
        {{1, 1.0000001f}, {2, 4}, 2.5f, 4.5f},
        {{}, {}, 0.7f, 0.7f},
        {{2, 0, 1}, {1, 0, 2}, 0.5f, 0.75f},  // unsorted input sorts by x first
    };
    for (const auto& c : monos) EXPECT_NEAR(DensityAnalysis::curvaMonotona(c.xs, c.ys, c.x), c.y, 1e-6) << c.x;

    DensityAnalysis a;
    a.ctrlX = {{0, 1, 2}};
    a.ctrlY = {{0, 2, 1}};
    EXPECT_NEAR(a.curve(0, 1.5f), 1.5f, 1e-6);
}

// A curve made ready once for many evaluations (tables, analysis samples)
// answers exactly as the analysis does call by call: sound, repaired,
// identity and missing curves, inside and past their points.
TEST_F(DensityCurve, PreparedCurvesAnswerLikeTheAnalysis) {
    DensityAnalysis a;
    a.ctrlX = {{0, 0.4f, 1.1f, 2}, {0, 1, 2}, {0.5f}, {0, 1, 2, 3}};
    a.ctrlY = {{0, 0.5f, 1.2f, 2.1f}, {0, 2, 1}, {0.7f}, {0, 1}};
    for (int c = -1; c <= 4; ++c) {
        const ChannelCurve curve(a, c);
        for (float x = -1.0f; x <= 3.5f; x += 0.0625f) EXPECT_EQ(curve(x), a.curve(c, x)) << c << " @ " << x;
    }
    EXPECT_EQ(ChannelCurve(a, 1)(1.5f), DensityAnalysis::curvaMonotona(a.ctrlX[1], a.ctrlY[1], 1.5f));
}
