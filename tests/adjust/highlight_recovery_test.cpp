// Highlight recovery and deep blacks: the peak mapping, the gain cube and
// its split, the cache keys, the inverse tone curve, and the pipeline steps
// on small pictures (with and without an auxiliary image, under geometry).
#include "adjust/tone/HighlightRecovery.h"
#include "adjust/Pipeline.h"
#include "AdjustFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orv::adjust {
namespace {

// Standard sRGB decoding; the tests use it to build an auxiliary image of linear values and to
// check the inverse curve, both of which hold half the decoded value.
float srgbDecode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// A horizontal ramp in every row: red runs from 0.05 + 0.93 * 0.5 / w at the left to just under
// 0.98 at the right (w = 64: about 0.057 at x 0, 0.973 at x 63). Green gains up to 10% down the
// rows, blue is 0.95 of red, and alpha is 1.
imaging::Image wedge(int w, int h) {
    imaging::Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            const float v = 0.05f + 0.93f * (x + 0.5f) / w;
            p[0] = v;
            p[1] = v * (0.9f + 0.1f * y / h);
            p[2] = v * 0.95f;
            p[3] = 1;
        }
    return im;
}

// Each row gives the peak, strength, version flag and expected mapping. The version 2 value at
// peak 2 works out to 0.5 + 1.5 / 15.64 ≈ 0.596, which the separate check below pins again.
TEST(AltasNorma, PeakMappingTable) {
    struct Case { float p, t; bool v2; float want; } cases[] = {
        {0.4f, -1, false, 0.4f},   // at or below the knee: unchanged
        {1.5f, 0, true, 1.5f},     // no strength
        {2.0f, -1, false, 0.8f},   // version 1 lands the top on 0.8
        {2.0f, -1, true, 0.5f + 1.5f / (1 + 9.76f * 1.5f)},
        {2.0f, -5, true, 0.5f + 1.5f / (1 + 9.76f * 1.5f)},  // t kept to -1..1
        {3.0f, -1, false, 0.8f + 0.3f / 1.5f},               // slope n/1.5 above 2
    };
    for (auto c : cases) EXPECT_NEAR(altasNorma(c.p, c.t, c.v2), c.want, 1e-5) << c.p << " " << c.t << " " << c.v2;
    EXPECT_NEAR(altasNorma(2.0f, -1, true), 0.596f, 0.001f);
    EXPECT_TRUE(std::isfinite(altasNorma(2.0f, -1, true)));
    // A positive strength lifts a value above the knee rather than lowering it.
    EXPECT_GT(altasNorma(1.2f, 0.5f, false), 1.2f);
    // The neutral weight is expected to be 1 only when both its arguments are high enough;
    // lowering either one, as in the two cases below, gives 0.
    EXPECT_FLOAT_EQ(altasNeutralW(1.0f, 1.5f), 1.0f);
    EXPECT_FLOAT_EQ(altasNeutralW(0.5f, 1.5f), 0.0f);
    EXPECT_FLOAT_EQ(altasNeutralW(1.0f, 1.1f), 0.0f);
}

// Cube keys list strength, curve parameters, size and version in fixed decimals; with no
// parameters the curve part becomes "srgb".
TEST(AltasCube, KeysLayoutAndSplit) {
    DensityConvParams c;
    c.profile = 2;
    c.contrast = 10;
    EXPECT_EQ(altasCubeKey(-0.5f, &c, 64, true), "ratio|-0.50000|2|10.0|0.0|0.0|0.0|64|v2");
    EXPECT_EQ(altasCubeKey(-0.5f, nullptr, 64, true), "ratio|-0.50000|srgb|64|v2");
    c.shadows = 0.25;
    // Negative zero must print as 0.0 in the curve key, so it shares a cache entry with plain
    // zero.
    c.highlights = -0.0;
    EXPECT_EQ(altasCurveKey(&c), "2|10.0|0.25|0.0|0.0");

    // The cube holds four floats per entry and stores gains halved: at strength 0 every colour
    // slot is 0.5 (gain 1) and every fourth slot is 1.
    const int dim = 16;
    auto zero = altasRatioCubeData(0, nullptr, dim, false);
    for (std::size_t i = 0; i < zero.size(); ++i) ASSERT_FLOAT_EQ(zero[i], i % 4 == 3 ? 1.0f : 0.5f);

    auto cube = altasRatioCubeData(-1, nullptr, dim, false);
    // The first index runs fastest: at(15, 5, 0) starts at 4 * (15 + 16 * 5) = 380.
    auto at = [&](int i, int j, int k) { return cube.data() + 4 * (i + dim * (j + dim * k)); };
    // Peak at or below 0.5 (index 3 of 15 is 0.4): gain 1 everywhere.
    for (int c3 = 0; c3 < 3; ++c3) EXPECT_FLOAT_EQ(at(3, 3, 3)[c3], 0.5f);
    // A bright channel is pulled down, a channel at 0 keeps gain 1.
    EXPECT_LT(at(15, 5, 0)[0], 0.5f);
    EXPECT_FLOAT_EQ(at(15, 5, 0)[2], 0.5f);
    // Halved gains are expected never to leave 0..1 anywhere in the cube.
    for (float v : cube) ASSERT_TRUE(v >= 0 && v <= 1);

    // Each value is split into a coarse part, floor(255 v) / 255, and a fine part holding the
    // remainder times 255. For 0.3: coarse 76/255 ≈ 0.29804, fine ≈ 0.5, so coarse + fine / 255
    // gives 0.3 back. 1.7 saturates to coarse 1 and fine 0, and -0.2 gives coarse 0. The fourth
    // slot comes out as 1 in both halves.
    std::vector<float> one{0.3f, 1.7f, -0.2f, 0.0f};
    auto split = partirCubo(one);
    EXPECT_FLOAT_EQ((*split.grueso)[0], std::floor(255 * 0.3f) / 255);
    EXPECT_NEAR((*split.grueso)[0] + (*split.fino)[0] / 255, 0.3f, 1e-6);
    EXPECT_FLOAT_EQ((*split.grueso)[1], 1.0f);
    EXPECT_FLOAT_EQ((*split.fino)[1], 0.0f);
    EXPECT_FLOAT_EQ((*split.grueso)[2], 0.0f);
    EXPECT_FLOAT_EQ((*split.grueso)[3], 1.0f);
    EXPECT_FLOAT_EQ((*split.fino)[3], 1.0f);
}

// The curve interleaves three channels per entry, so entry j of the first channel sits at 3 * j.
TEST(AuxDerivada, InvertsTheToneCurve) {
    auto curve = auxDerivadaCurve(nullptr, "srgb");
    ASSERT_EQ(curve->size(), 3u * 1024);
    // Entry j holds half the linear value whose sRGB encoding is j/1023.
    for (int j : {0, 100, 511, 1023}) EXPECT_NEAR((*curve)[3 * j], srgbDecode(j / 1023.0f) / 2, 2e-4) << j;
    // A second call with the same arguments must return the very same shared blob.
    EXPECT_EQ(auxDerivadaCurve(nullptr, "srgb"), curve) << "served from the cache";
}

TEST(NegrosV2, DeepBlacksCurve) {
    imaging::Image im(4, 1);
    const float in[4] = {0.0f, 0.21f, 0.42f, 0.9f};
    for (int x = 0; x < 4; ++x) {
        float* p = im.pixel(x, 0);
        p[0] = p[1] = p[2] = in[x];
        p[3] = 1;
    }
    auto out = negrosV2(im, 0.11f);
    EXPECT_NEAR(out.pixel(0, 0)[0], 0.0f, 1e-6);
    EXPECT_NEAR(out.pixel(1, 0)[0], 0.21f - 0.11f * 0.25f, 2e-4);
    EXPECT_FLOAT_EQ(out.pixel(2, 0)[0], 0.42f);
    EXPECT_FLOAT_EQ(out.pixel(3, 0)[0], 0.9f);
    // Strength 0 hands back the input's pixels without copying.
    EXPECT_TRUE(negrosV2(im, 0).sharesPixelsWith(im));

    // Through the pipeline, these two settings are expected to land on the same 0.1825 as strength
    // 0.11 called directly, within 0.003.
    auto viaPipeline = applyAdjustments(im, {{"tonoV", 2}, {"blacks", -2}}, false);
    EXPECT_NEAR(viaPipeline.pixel(1, 0)[0], 0.1825f, 0.003f);
}

// Strength -2 must lower the brightest column (red ≈ 0.973) by more than 0.02. The darkest columns
// must stay within 1e-3, and no value may become NaN or infinite.
TEST(ApplyAltas, DarkensTheBrightestOnly) {
    const auto im = wedge(64, 4);
    auto out = applyAdjustments(im, {{"altas", -2}}, false);
    EXPECT_LT(out.pixel(63, 1)[0], im.pixel(63, 1)[0] - 0.02f);
    EXPECT_NEAR(out.pixel(2, 1)[0], im.pixel(2, 1)[0], 1e-3);
    EXPECT_TRUE(test::allFinite(out));
}

TEST(ApplyAltas, AuxiliaryImageFollowsTheGeometry) {
    // An auxiliary image that is exactly the picture's linear values: with
    // and without it the result must agree, also when the picture turns.
    imaging::Image im(96, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            float* p = im.pixel(x, y);
            const float v = 0.3f + 0.68f * std::fabs(std::sin(0.09f * x + 0.05f * y));
            p[0] = v;
            p[1] = p[2] = 0.9f * v;
            p[3] = 1;
        }
    // The auxiliary image holds half the decoded value per colour and alpha 1, the same convention
    // as the inverse curve, so both paths should read the cube at nearly the same place.
    imaging::Image aux(96, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            for (int c = 0; c < 4; ++c) aux.pixel(x, y)[c] = c == 3 ? 1.0f : srgbDecode(im.pixel(x, y)[c]) / 2;

    for (double rot : {0.0, 20.0}) {
        EditParams p{{"altas", -2}, {"pRotate", rot}};
        auto with = applyAdjustments(im, p, false, nullptr, &aux);
        auto without = applyAdjustments(im, p, false);
        float worst = 0;
        // Only the middle region is compared, since a 20 degree turn changes what reaches the
        // borders.
        for (int y = 16; y < 48; ++y)
            for (int x = 24; x < 72; ++x) worst = std::max(worst, std::fabs(with.pixel(x, y)[0] - without.pixel(x, y)[0]));
        EXPECT_LT(worst, 0.02f) << "rotation " << rot;
    }
}

// The step's row is the gain cube (grueso + fino/255, doubled) read at the
// auxiliary pixel, times the pixel, alpha made 1: bit for bit, in place and
// copying from a source row, with and without an auxiliary image, for
// strengths taken in turn (the joined cube kept from the last call must
// never answer for another strength).
TEST(ApplyAltas, RowIsThePixelTimesTheJoinedGain) {
    // An odd width; the auxiliary values reach 0.2 + 0.78 + 0.1 = 1.08 in the last columns. The
    // row's alpha starts at 0.2, so an output alpha of 1 shows it was set.
    const int w = 27;
    auto aux = std::make_shared<imaging::Image>(w, 1);
    std::vector<float> row(4 * w);
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
            aux->pixel(x, 0)[c] = 0.2f + 0.03f * float(x) + 0.05f * float(c);  // past 1: clamped
            row[4 * std::size_t(x) + c] = 0.5f + 0.02f * float(x) - 0.1f * float(c);
        }
    const engine::FloatBlob inverse = auxDerivadaCurve(nullptr, altasCurveKey(nullptr));
    // The third strength repeats the first after a different one, so a joined cube left over from
    // 0.4 would give wrong gains.
    for (float t : {-0.5f, 0.4f, -0.5f}) {
        const auto joined = joinedCube(altasRatioCube(t, nullptr, 16, false), 16, 2.0f, 0.0f);
        for (bool withAux : {true, false}) {
            const RowOp op = altasRow(t, nullptr, withAux ? aux : nullptr, 16, false);
            ASSERT_TRUE(op.copying);
            // The copy target starts at -1, so any pixel the copying path skips fails the
            // comparison.
            std::vector<float> mine = row, copied(row.size(), -1.0f);
            op.inPlace(mine.data(), w, 0, 1);
            op.copying(row.data(), copied.data(), w, 0, 1);
            for (int x = 0; x < w; ++x) {
                const float* p = &row[4 * std::size_t(x)];
                float at[3];
                for (int c = 0; c < 3; ++c) {
                    if (withAux) {
                        at[c] = aux->pixel(x, 0)[c];
                        continue;
                    }
                    // The inverse curve read as the step reads it.
                    const float q = std::clamp(p[c], 0.0f, 1.0f) * 1023;
                    const int i = std::min(int(q), 1022);
                    const float a = (*inverse)[3 * i + c], b = (*inverse)[3 * (i + 1) + c];
                    at[c] = a + (q - float(i)) * (b - a);
                }
                const auto g = joined.lookup(at[0], at[1], at[2]);
                const float want[4] = {p[0] * g.r, p[1] * g.g, p[2] * g.b, 1.0f};
                for (int c = 0; c < 4; ++c) {
                    // Exact float equality: the step must compute in the same order as this
                    // reference.
                    ASSERT_EQ(mine[4 * std::size_t(x) + c], want[c]) << "t " << t << " aux " << withAux << " x " << x;
                    ASSERT_EQ(copied[4 * std::size_t(x) + c], want[c]) << "t " << t << " aux " << withAux << " x " << x;
                }
            }
        }
    }
}

}  // namespace
}  // namespace orv::adjust

namespace orv::adjust {
namespace {

// The key joins path, stock, the third string, "r" with the fourth argument, "c" with the crop,
// and size. No crop becomes "cfull", an empty crop just "c", and crop values get four decimals.
TEST(AltasAux, KeysAndRefusals) {
    EXPECT_EQ(altasAuxKey("/f/a.tif", "generic", "", 5, std::nullopt, 1200, 800), "/f/a.tif|generic||r5|cfull|1200x800|aux");
    EXPECT_EQ(altasAuxKey("/f/a.tif", "bw", "k", 1, std::vector<double>{0.1, 0.2, 0.5, 0.5}, 10, 20),
              "/f/a.tif|bw|k|r1|c0.1000,0.2000,0.5000,0.5000|10x20|aux");
    EXPECT_EQ(altasAuxKey("/f/a.tif", "bw", "k", 1, std::vector<double>{}, 10, 20), "/f/a.tif|bw|k|r1|c|10x20|aux");

    engine::ImageProcessor engine;
    // Zero width, zero height, a positive, the stock "Generic" (case matters against "generic")
    // and an unreadable file each give no auxiliary image.
    EXPECT_FALSE(altasAux(engine, "/nope.tif", "generic", true, std::nullopt, 0, 0, 800));
    EXPECT_FALSE(altasAux(engine, "/nope.tif", "generic", true, std::nullopt, 0, 800, 0));
    EXPECT_FALSE(altasAux(engine, "/nope.tif", "generic", false, std::nullopt, 0, 800, 600)) << "a positive";
    EXPECT_FALSE(altasAux(engine, "/nope.tif", "Generic", true, std::nullopt, 0, 800, 600)) << "not a density stock";
    EXPECT_FALSE(altasAux(engine, "/nope.tif", "generic", true, std::nullopt, 0, 800, 600)) << "unreadable file";

    const std::array<float, 3> weights[] = {{0.37f, 0.63f, 0.0f}, {0.63f, 0.43f, -0.06f}, {1.13f, -0.01f, -0.12f},
                                            {0.09f, 0.87f, 0.04f}, {0.27f, 0.57f, 0.16f}};
    // Filters 1 to 5 map to fixed channel weights, and filter 0 is expected to fall back to filter
    // 5's weights.
    for (int f = 1; f <= 5; ++f) EXPECT_EQ(bnFiltroPesos(f), weights[f - 1]) << f;
    EXPECT_EQ(bnFiltroPesos(0), weights[4]);
}

// A record without isNegative counts as a negative, and so does the string "yes". False or the
// stock "Generic" rule a record out, while "densidad-x" is accepted.
TEST(CurvaAltas, OnlyDensityNegatives) {
    engine::ImageProcessor engine;
    EXPECT_TRUE(curvaAltas(engine, engine::PhotoRecord{{"path", "/a.tif"}}));
    EXPECT_TRUE(curvaAltas(engine, engine::PhotoRecord{{"path", "/a.tif"}, {"isNegative", "yes"}}));
    EXPECT_FALSE(curvaAltas(engine, engine::PhotoRecord{{"path", "/a.tif"}, {"isNegative", false}}));
    EXPECT_FALSE(curvaAltas(engine, engine::PhotoRecord{{"path", "/a.tif"}, {"filmStock", "Generic"}}));
    EXPECT_TRUE(curvaAltas(engine, engine::PhotoRecord{{"path", "/a.tif"}, {"filmStock", "densidad-x"}}));
}

}  // namespace
}  // namespace orv::adjust
