#include "engine/classic/ClassicInversion.h"
#include "engine/classic/ColorChain.h"
#include "engine/classic/MeasureRender.h"

#include <cmath>
#include <functional>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include <thread>

#include "engine/ImageProcessor.h"
#include "engine/classic/ChannelAnalysis.h"
#include "engine/classic/ClassicMeasure.h"
#include "tests/support/fixtures.h"
#include <random>
#include "tests/support/TempHome.h"

using namespace orv::engine::classic;
using orv::imaging::Image;
using orv::imaging::filters::ColorControls;
using orv::imaging::filters::LinearLightMatrix;
using orv::imaging::filters::PerChannelTables;

namespace {

// A scene of a grey ramp (top half, ten steps left to right) and three
// patches, red, green and blue (bottom half), photographed on a colour
// negative: each channel's transmission is the orange base times
// 10^(−1.2 × scene), so bright parts are dense. The patches hold the same
// levels in turn and are equally wide inside the measured region (columns
// 30..269), so the scene is grey on average, as the median matching and the
// grey-world balance of the classic route expect. The outer ramp steps lie
// in the margins the levels are not measured on and may clip.
struct Scene {
    static constexpr int kW = 300, kH = 200;
    static constexpr float kPatches[3][3] = {{0.6f, 0.3f, 0.3f}, {0.3f, 0.6f, 0.3f}, {0.3f, 0.3f, 0.6f}};
    static float rampLevel(int step) { return 0.08f + 0.09f * float(step); }

    static Image negative(float baseR = 0.9f, float baseG = 0.55f, float baseB = 0.3f) {
        const float base[3] = {baseR, baseG, baseB};
        Image im(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                float scene[3];
                if (y < kH / 2) scene[0] = scene[1] = scene[2] = rampLevel(x * 10 / kW);
                else if (x < 30 || x >= 270) scene[0] = scene[1] = scene[2] = 0.45f;
                else for (int c = 0; c < 3; ++c) scene[c] = kPatches[(x - 30) / 80][c];
                float* p = im.pixel(x, y);
                for (int c = 0; c < 3; ++c) p[c] = base[c] * std::pow(10.0f, -1.2f * scene[c]);
                p[3] = 1;
            }
        return im;
    }
    // Mean of a block well inside a ramp step or patch.
    static std::array<float, 3> rampMean(const Image& pos, int step) { return mean(pos, step * 30 + 8, 20, 14, 60); }
    static std::array<float, 3> patchMean(const Image& pos, int k) { return mean(pos, 30 + 80 * k + 15, 120, 50, 60); }
    static std::array<float, 3> mean(const Image& im, int x0, int y0, int w, int h) {
        std::array<float, 3> m{};
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                for (int c = 0; c < 3; ++c) m[c] += im.pixel(x, y)[c] / float(w * h);
        return m;
    }
};

template <class T>
bool hasStep(const ColorChain& chain) {
    for (const auto& s : chain.steps())
        if (std::holds_alternative<T>(s)) return true;
    return false;
}

}  // namespace

TEST(ClassicInversion, OrangeNegativeGivesANeutralRampAndKeepsHues) {
    orv::test::TempHome home;
    orv::engine::ImageProcessor engine;
    const Image neg = Scene::negative();
    for (const char* stock : {"generic", "portra400", "gold200", "vision3_250d", "fomapan400"}) {
        const Image pos = invertNegative(engine, neg, stock);
        ASSERT_EQ(pos.width(), neg.width());
        float prevLuma = -1;
        for (int step = 1; step < 9; ++step) {
            const auto m = Scene::rampMean(pos, step);
            const float luma = (m[0] + m[1] + m[2]) / 3;
            EXPECT_GT(luma, prevLuma + 0.01f) << stock << " step " << step;
            prevLuma = luma;
            // Near neutral: the stock's own warmth and toning move a grey by
            // a few hundredths at most.
            if (std::string(stock) == "generic") {
                EXPECT_NEAR(m[0], m[1], 0.03f) << stock << " step " << step;
                EXPECT_NEAR(m[2], m[1], 0.03f) << stock << " step " << step;
            } else {
                EXPECT_NEAR(m[0], m[1], 0.08f) << stock << " step " << step;
                EXPECT_NEAR(m[2], m[1], 0.08f) << stock << " step " << step;
            }
        }
        if (std::string(stock) == "fomapan400") {
            const auto r = Scene::patchMean(pos, 0);
            EXPECT_NEAR(r[0], r[2], 0.05f);  // black and white: only the warmth tints it
            continue;
        }
        // Each patch keeps its dominant channel.
        for (int k = 0; k < 3; ++k) {
            const auto p = Scene::patchMean(pos, k);
            for (int c = 0; c < 3; ++c) {
                if (c != k) {
                    EXPECT_GT(p[k], p[c] + 0.05f) << stock << " patch " << k << " channel " << c;
                }
            }
        }
    }
}

TEST(ClassicInversion, DefaultRowOnlySaturatesAndAppliesItsGamma) {
    const ColorChain empty = [] {
        ColorChain c;
        FilmCharacter glowOnly;
        glowOnly.labGlow = 5;
        appendFilmCharacter(c, glowOnly);
        return c;
    }();
    EXPECT_TRUE(empty.empty());  // glow alone starts no tone curve

    ColorChain def;
    appendFilmCharacter(def, filmCharacterForStock("generic"));
    ASSERT_EQ(def.steps().size(), 1u);
    const auto* cc = std::get_if<ColorControls>(&def.steps()[0]);
    ASSERT_TRUE(cc);
    EXPECT_FLOAT_EQ(cc->saturation, 1.03f);
    EXPECT_EQ(cc->contrast, 1.0f);

    // The linear-gamma profile is the power 0.88 on each clamped channel.
    ChannelAnalysis a = defaultChannelAnalysis();
    const ColorChain chain = classicChain(Image(), a, characterFor("generic", a));
    const auto* tables = std::get_if<PerChannelTables>(&chain.steps().at(1));
    ASSERT_TRUE(tables);
    EXPECT_NEAR(tables->g(0.5f), std::pow(0.5f, 0.88f), 1e-5f);
    EXPECT_NEAR(tables->r(0.2f), std::pow(0.2f, 0.88f), 1e-5f);
}

TEST(ClassicInversion, LevelsCloserThanTheLimitTakeTheSimpleInversion) {
    struct Case { double black, white; bool simple; };
    const Case cases[] = {
        {0.1, 0.05, true},       // a range of exactly 0.05
        {0.1001, 0.05, false},   // 0.0501
        {0.05, 0.1, true},       // inverted levels
    };
    for (const auto& c : cases) {
        ChannelAnalysis a = defaultChannelAnalysis();
        a.gBlack = c.black;
        a.gWhite = c.white;
        if (!c.simple) { a.rBlack = a.bBlack = c.black; a.rWhite = a.bWhite = c.white; }
        const ColorChain chain = classicChain(Image(), a, filmCharacterForStock("portra400"));
        const auto& first = std::get<ChannelAffine>(chain.steps().front());
        if (c.simple) {
            EXPECT_EQ(first.gain[1], -1.0f);
            EXPECT_EQ(first.bias[1], 1.0f);
            EXPECT_FALSE(first.clamp);
        } else {
            EXPECT_NEAR(first.gain[1], -1 / 0.0501, 1e-2);
            EXPECT_NEAR(first.bias[1], 0.1001 / 0.0501, 1e-3);
            EXPECT_TRUE(first.clamp);
        }
    }
}

TEST(ClassicInversion, BlackAndWhiteStocksSkipColourSteps) {
    orv::test::TempHome home;
    orv::engine::ImageProcessor engine;
    const Image neg = Scene::negative();
    const ColorChain hp5 = measureNegative(engine, neg, "hp5");
    // No median matching: one curve for all three channels.
    const auto& t = std::get<PerChannelTables>(hp5.steps().at(1));
    for (float v : {0.1f, 0.4f, 0.8f}) {
        EXPECT_EQ(t.r(v), t.g(v));
        EXPECT_EQ(t.b(v), t.g(v));
    }
    // Saturation 0 with contrast 1.05 instead of the balance, then warmth and the tone curve.
    const auto* cc = std::get_if<ColorControls>(&hp5.steps().at(2));
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->saturation, 0.0f);
    EXPECT_EQ(cc->contrast, 1.05f);
    EXPECT_TRUE(hasStep<LinearLightMatrix>(hp5));
    EXPECT_TRUE(hasStep<orv::imaging::filters::ChannelTable>(hp5));

    // The same negative as a colour stock is balanced and matched.
    const ColorChain colour = measureNegative(engine, neg, "BWfoo");  // capitals: not black and white
    EXPECT_FALSE(std::holds_alternative<ColorControls>(colour.steps().at(2)));
    const Image grey = invertNegative(engine, neg, "bwfoo");
    const auto p = Scene::patchMean(grey, 0);
    EXPECT_NEAR(p[0], p[1], 1e-4f);
    EXPECT_NEAR(p[2], p[1], 1e-4f);
}

// Only the analysis cache is shared; conversions on two threads give the
// pixels they give one after the other.
// The chain gives, eight pixels at a time (each step alone, and every step
// on pixels kept unpacked), the numbers of one pixel at a time: levels with
// and without the clamp, split toning, and a whole chain of every kind of
// step, for ordinary values, values past the tables' reach, NaN and -0, in
// rows shorter and longer than a span.
TEST(ClassicInversion, ChainStepsRowEqualsOneByOne) {
    using namespace orv::engine::classic;
    ChannelAffine levels;
    levels.gain[0] = -1.7f; levels.bias[0] = 1.2f;
    levels.gain[1] = -2.1f; levels.bias[1] = 1.05f;
    levels.gain[2] = -3.3f; levels.bias[2] = 1.4f;
    levels.clamp = true;
    ChannelAffine stretch = levels;
    stretch.clamp = false;
    FilmCharacter character;
    character.shadowWarmth = 30; character.shadowGreen = -10; character.highlightWarmth = 20; character.highlightMagenta = 15;
    ColorChain toned;
    appendFilmCharacter(toned, character);
    ASSERT_FALSE(toned.empty());
    const orv::imaging::filters::ChannelTable curve([](float v) { return v > 0 ? std::pow(v, 0.7f) : v; });
    ColorChain whole;
    whole.add(levels);
    whole.add(PerChannelTables{curve, orv::imaging::filters::ChannelTable(), curve});
    whole.add(stretch);
    whole.add(ColorControls{1.25f, 0.02f, 1.1f});
    whole.add(LinearLightMatrix(orv::imaging::filters::TemperatureTint{5200, 12, 6500, 0}));
    whole.add(curve);
    appendFilmCharacter(whole, character);
    ASSERT_EQ(whole.steps().size(), 7u);

    const int n = 1100;
    std::vector<float> in(std::size_t(n) * 4);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) in[std::size_t(i) * 4 + c] = float((i * 37 + c * 11) % 150) / 100.0f - 0.2f;
    in[17] = std::nanf("");
    in[42] = 9.0f;  // luminance past the masks
    in[43] = -0.0f; // alpha of pixel 10
    for (const auto& [name, process] : std::vector<std::pair<const char*, std::function<void(float*, int)>>>{
             {"levels", [&](float* p, int k) { levels.process(p, k); }},
             {"stretch", [&](float* p, int k) { stretch.process(p, k); }},
             {"split toning", [&](float* p, int k) { toned.process(p, k); }},
             {"whole chain", [&](float* p, int k) { whole.process(p, k); }}}) {
        std::vector<float> row = in, single = in;
        process(row.data(), n);
        for (int i = 0; i < n; ++i) process(single.data() + 4 * i, 1);
        for (std::size_t k = 0; k < in.size(); ++k)
            ASSERT_TRUE(row[k] == single[k] || (std::isnan(row[k]) && std::isnan(single[k]))) << name << " at " << k;
    }
}

TEST(ClassicInversion, TwoThreadsGiveTheSamePixels) {
    orv::test::TempHome home;
    const Image a = Scene::negative(), b = Scene::negative(0.8f, 0.6f, 0.35f);
    orv::engine::ImageProcessor serial, shared;
    const Image wantA = invertNegative(serial, a, "portra400", std::string("a"));
    const Image wantB = invertNegative(serial, b, "noritsu", std::string("b"));
    Image gotA, gotB;
    for (int round = 0; round < 3; ++round) {
        std::thread ta([&] { gotA = invertNegative(shared, a, "portra400", std::string("a")); });
        std::thread tb([&] { gotB = invertNegative(shared, b, "noritsu", std::string("b")); });
        ta.join();
        tb.join();
        for (int y = 0; y < a.height(); ++y) {
            ASSERT_EQ(0, std::memcmp(gotA.row(y), wantA.row(y), sizeof(float) * 4 * a.width())) << y;
            ASSERT_EQ(0, std::memcmp(gotB.row(y), wantB.row(y), sizeof(float) * 4 * b.width())) << y;
        }
    }
}

namespace {

// A grainy negative with bare film base down its left edge and specular
// patches denser than anything else: values the levels clamp away.
Image grainyClippedNegative(int w, int h, float grain, unsigned seed) {
    Image n = orv::test::syntheticNegative(w, h);
    std::mt19937 rng(seed);
    std::normal_distribution<float> nd(0, grain);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = n.pixel(x, y);
            const float d = std::pow(10.0f, nd(rng));
            for (int c = 0; c < 3; ++c) p[c] *= d;
            if (x < w / 20) { p[0] = 0.9f; p[1] = 0.6f; p[2] = 0.4f; }
            else if ((x / 20 + y / 20) % 9 == 0) { p[0] = p[1] = p[2] = 0.004f; }
        }
    return n;
}

}  // namespace

// The stretch is measured on the picture as it will be: the chain before it
// applied at full size, then reduced. Reducing the negative first would
// average clamped-away values into the measurement; on this negative that
// moved the stretch across its range limit and shifted most values by tens of
// codes. A small remainder comes from sampling each measuring pixel rather
// than averaging all of it: gain within 0.03, offset within 3 codes.
TEST(ClassicInversion, StretchIsMeasuredOnTheFinishedPicture) {
    orv::test::TempHome home;
    orv::engine::ImageProcessor engine;
    struct Case { const char* stock; float grain; unsigned seed; };
    const Case cases[] = {{"portra400", 0.15f, 4}, {"generic", 0.08f, 3}, {"generic", 0.15f, 5},
                          {"vision3_250d", 0.08f, 3}, {"portra400", 0.0f, 1}};
    for (const auto& c : cases) {
        const Image neg = grainyClippedNegative(1500, 1000, c.grain, c.seed);
        const ColorChain chain = measureNegative(engine, neg, c.stock);
        // The stretch, when there is one, is the last step: one gain and
        // offset for all three channels.
        ColorChain before;
        std::optional<ChannelAffine> stretch;
        for (std::size_t i = 0; i < chain.steps().size(); ++i) {
            const auto* a = std::get_if<ChannelAffine>(&chain.steps()[i]);
            if (i + 1 == chain.steps().size() && a && !a->clamp && a->gain[0] == a->gain[1] && a->gain[1] == a->gain[2])
                stretch = *a;
            else
                before.add(chain.steps()[i]);
        }
        const Image reduced =
            renderScaled(before.apply(neg), measureScale(neg.width(), neg.height(), kStretchSide)).image;
        const auto expected = stretchFor(toBitmap8(reduced));
        ASSERT_EQ(stretch.has_value(), expected.has_value()) << c.stock << " " << c.grain;
        if (!expected) continue;
        EXPECT_NEAR(stretch->gain[0], expected->gain[0], 0.03) << c.stock << " " << c.grain;
        EXPECT_NEAR(stretch->bias[0], expected->bias[0], 3.0 / 255) << c.stock << " " << c.grain;
    }
}

// A picture read before a clear was measured after it: its analysis is
// answered but not kept, so the file as it is now (here another picture under
// the same key) is measured afresh. A ticket taken after the clear still
// fills the cache.
TEST(ClassicInversion, AnAnalysisReadBeforeAClearIsNotKept) {
    orv::test::TempHome home;
    const Image before = Scene::negative(), now = Scene::negative(0.8f, 0.6f, 0.35f);
    orv::engine::ImageProcessor fresh;
    const Image wantBefore = invertNegative(fresh, before, "portra400");
    const Image wantNow = invertNegative(fresh, now, "portra400");
    ASSERT_FALSE(orv::test::samePixels(wantBefore, wantNow));

    orv::engine::ImageProcessor engine;
    const std::string key = "roll/frame.tif|portra400|r0";
    const orv::engine::CacheTicket stale = engine.cacheTicket("roll/frame.tif");
    engine.clearPreviewCache();
    EXPECT_TRUE(orv::test::samePixels(invertNegative(engine, before, "portra400", key, std::nullopt, &stale),
                                      wantBefore));
    EXPECT_TRUE(orv::test::samePixels(invertNegative(engine, now, "portra400", key), wantNow));
    // Kept now: the same key answers the analysis of `now` even for `before`.
    const Image kept = invertNegative(engine, before, "portra400", key);
    EXPECT_FALSE(orv::test::samePixels(kept, wantBefore));
}
