// Density analysis: grid shapes, degenerate pictures, the fixed base, the
// film base of a synthetic negative, and curve evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "engine/density/Analysis.h"
#include "engine/density/Percentile.h"
#include "engine/density/SampleList.h"
#include "engine/records.h"
#include "tests/engine/density_fixtures.h"
#include "tests/support/TempHome.h"

namespace orv::engine {
namespace {

class DensityAnalysisTest : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(DensityAnalysisTest, GridShapeFollowsTheSampleBudget) {
    struct Case { int w, h, step, gw, gh, tile; };
    const Case cases[] = {
        {17, 17, 1, 17, 17, 0},      // sides below 18: no tile refinement
        {18, 18, 1, 18, 18, 6},
        {600, 600, 1, 600, 600, 50},
        {4096, 2731, 6, 683, 456, 38},
        {1200, 800, 2, 600, 400, 33},
        {6000, 4000, 8, 750, 500, 41},
        {5000, 18, 1, 5000, 18, 6},
    };
    for (const Case& c : cases) {
        const DensityGridShape s = densityGridShape(c.w, c.h);
        EXPECT_EQ(s.step, c.step) << c.w << "x" << c.h;
        EXPECT_EQ(s.gw, c.gw) << c.w << "x" << c.h;
        EXPECT_EQ(s.gh, c.gh) << c.w << "x" << c.h;
        EXPECT_EQ(s.tile, c.tile) << c.w << "x" << c.h;
    }
}

TEST_F(DensityAnalysisTest, TinyPicturesHaveNoAnalysis) {
    EXPECT_FALSE(densityAnalyze(imaging::Image::filled(16, 16, 0.5f, 0.4f, 0.3f), {}, {}));
    EXPECT_TRUE(densityAnalyze(imaging::Image::filled(17, 17, 0.5f, 0.4f, 0.3f), {}, {}));
    EXPECT_FALSE(densityAnalyze(imaging::Image(), {}, {}));
}

TEST_F(DensityAnalysisTest, UniformNegativeIsIdentity) {
    const auto a = densityAnalyze(imaging::Image::filled(300, 200, 0.7f, 0.45f, 0.25f), {}, {});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->base, (std::vector<float>{0.7f, 0.45f, 0.25f}));
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(a->ctrlX[c], std::vector<float>{0.0f});
        EXPECT_EQ(a->ctrlY[c], std::vector<float>{0.0f});
        EXPECT_EQ(a->curve(c, 0.7f), 0.7f);
        ASSERT_EQ((*a->labPcts)[c].size(), 7u);
        for (float v : (*a->labPcts)[c]) EXPECT_EQ(v, 0.0f);
    }
    EXPECT_EQ(*a->medChroma, 0.0f);
    EXPECT_EQ(a->bp, 0.0f);
    EXPECT_EQ(a->wp, 0.0f);
}

// Pictures of every odd shape from 257 pixels up, and areas whose samples
// are all too dense to count: never an empty list indexed, never a read past
// the end (run under AddressSanitizer too).
TEST_F(DensityAnalysisTest, OddShapesAndAllDenseAreasAreMeasured) {
    struct Case { int w, h; std::optional<NormRect> frame; };
    const Case cases[] = {
        {257, 1, {}}, {1, 300, {}}, {18, 5000, {}}, {5000, 18, {}}, {71, 73, {}},
        {100, 100, NormRect{0.5, 0.5, 0.02, 0.02}},   // 4 samples, all dense
        {100, 100, NormRect{0.0, 0.0, 0.0, 0.0}},     // one sample
        {100, 100, NormRect{0.9, 0.9, 0.5, 0.5}},     // partly outside
        {100, 100, NormRect{1.5, -2.0, 0.1, 0.1}},    // wholly outside
        {100, 100, NormRect{0.2, 0.2, std::nan(""), 0.1}},
    };
    for (const Case& c : cases) {
        // Everything far denser than the bright corner that stands for the base.
        imaging::Image img = imaging::Image::filled(c.w, c.h, 1e-5f, 1e-5f, 1e-5f);
        float* corner = img.pixel(0, 0);
        corner[0] = 0.8f; corner[1] = 0.5f; corner[2] = 0.3f;
        const auto a = densityAnalyze(img, c.frame, {});
        ASSERT_TRUE(a) << c.w << "x" << c.h;
        EXPECT_TRUE(a->hasColorShape());
        EXPECT_TRUE(std::isfinite(a->bp) && std::isfinite(a->wp));
    }
}

// A picture measured where it lies inside a larger one (rows further apart
// than its width), and one holding values that are not finite numbers,
// give the analysis of a packed copy with those values made 0 (no light):
// at one sample per pixel (600 x 400) and at two (1200 x 800).
TEST_F(DensityAnalysisTest, ViewsAndNonFiniteValuesAreMeasuredAsTheirCleanPackedCopy) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (auto [w, h] : {std::pair{600, 400}, std::pair{1200, 800}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const imaging::Image wedge = test::makeWedgeNegative(w, h);
        imaging::Image larger = imaging::Image::filled(w + 30, h + 20, 0.9f, 0.9f, 0.9f);
        for (int y = 0; y < h; ++y) std::copy_n(wedge.row(y), std::size_t(w) * 4, larger.pixel(10, y + 5));
        const imaging::Image view = larger.view({10, 5, w, h});
        ASSERT_FALSE(view.contiguous());
        EXPECT_EQ(densityAnalyze(view, {}, {}), densityAnalyze(wedge, {}, {}));

        imaging::Image odd = wedge.clone(), clean = wedge.clone();
        const float bad[] = {std::nanf(""), inf, -inf};
        for (int i = 0; i < 3; ++i) {
            // Spread over the picture, on every channel, at even rows and columns.
            const int x = 2 * (w / 8) * (i + 1), y = 2 * (h / 8) * (i + 1);
            odd.pixel(x, y)[i] = bad[i];
            clean.pixel(x, y)[i] = 0.0f;
        }
        odd.pixel(0, 0)[3] = inf;  // alpha is never read
        EXPECT_EQ(densityAnalyze(odd, {}, {}), densityAnalyze(clean, {}, {}));
    }
}

TEST_F(DensityAnalysisTest, AllDenseSamplesAreAllTakenAsValid) {
    imaging::Image img = imaging::Image::filled(100, 100, 1e-5f, 1e-5f, 1e-5f);
    const auto a = densityAnalyze(img, {}, std::vector<float>{0.8f, 0.5f, 0.3f});
    ASSERT_TRUE(a);
    // Green density of every sample is log10(0.5 / 1e-4) = 3.699 > 2.6.
    EXPECT_NEAR((*a->labPcts)[1][0], std::log10(0.5 / 1e-4), 1e-5);
}

TEST_F(DensityAnalysisTest, FixedBaseIsTakenAndAnchorsEveryCurve) {
    const imaging::Image neg = test::makeWedgeNegative(240, 160);
    struct Case { std::vector<float> fixed; bool taken; };
    const Case cases[] = {
        {{0.5f, 0.4f, 0.3f}, true},
        {{0.5f, 0.0f, 0.3f}, false},     // a zero entry: measured base, anchor still added
        {{0.5f, 0.4f}, false},           // wrong shape: likewise
    };
    for (const Case& c : cases) {
        const auto a = densityAnalyze(neg, {}, c.fixed);
        ASSERT_TRUE(a);
        if (c.taken) EXPECT_EQ(a->base, c.fixed);
        else EXPECT_NEAR(a->base[1], test::kOrangeBase[1], 1e-6);
        for (int ch = 0; ch < 3; ++ch) {
            const auto& xs = a->ctrlX[ch];
            const auto& ys = a->ctrlY[ch];
            ASSERT_FALSE(xs.empty());
            EXPECT_EQ(xs[0], 0.0f);
            EXPECT_EQ(ys[0], 0.0f);
            for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], 0.03f);
        }
    }
}

TEST_F(DensityAnalysisTest, FindsTheOrangeBaseAroundAWedge) {
    for (auto [w, h] : {std::pair{600, 400}, std::pair{1800, 1200}}) {
        const auto a = densityAnalyze(test::makeWedgeNegative(w, h), {}, {});
        ASSERT_TRUE(a);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a->base[c] / test::kOrangeBase[c], 1.0, 0.01) << w;
        // Green's points stay on the identity; the other channels map the
        // wedge's densities onto green's.
        for (std::size_t i = 0; i < a->ctrlX[1].size(); ++i) EXPECT_EQ(a->ctrlX[1][i], a->ctrlY[1][i]);
        for (float dg : {0.2f, 0.5f, 0.9f}) {
            EXPECT_NEAR(a->curve(0, test::wedgeRed(dg)), dg, 2e-3);
            EXPECT_NEAR(a->curve(2, test::wedgeBlue(dg)), dg, 2e-3);
        }
        EXPECT_LT(a->bp, a->wp);
    }
}

// A light table around orange film: the film base is read below the table.
TEST_F(DensityAnalysisTest, LightTableIsLeftOutOfTheBase) {
    imaging::Image img(600, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x) {
            float* p = img.pixel(x, y);
            const bool table = x < 120 || x >= 480 || y < 60 || y >= 540;
            const bool film = !table && (x < 150 || x >= 450);  // clear film edges
            const float d = film || table ? 0.0f : 0.6f;
            const std::array<float, 3> v = table ? std::array<float, 3>{1, 1, 1} : std::array<float, 3>{0.78f, 0.52f, 0.26f};
            for (int c = 0; c < 3; ++c) p[c] = v[c] * std::pow(10.0f, -d);
            p[3] = 1;
        }
    const auto a = densityAnalyze(img, {}, {});
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->base[0], 0.78f, 1e-6);
    EXPECT_NEAR(a->base[1], 0.52f, 1e-6);
    EXPECT_NEAR(a->base[2], 0.26f, 1e-6);
}

// The analysis reads its percentiles from sample lists: every element asked
// for must be the one a comparison sort puts at that place, for short lists
// and long ones (many bands), whatever the signs, magnitudes and repeats,
// with places left out (NaN), and several lists asked at once.
TEST_F(DensityAnalysisTest, SampleListRanksMatchAComparisonSort) {
    using density_detail::SampleList;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float tiny = std::numeric_limits<float>::denorm_min();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { const char* name; int rows, cols; std::function<float(std::size_t)> value; };
    const Case cases[] = {
        {"empty", 0, 10, [](std::size_t) { return 0.0f; }},
        {"all left out", 30, 30, [](std::size_t) { return nan; }},
        {"one sample", 1, 1, [](std::size_t) { return 0.7f; }},
        {"short densities", 10, 100, [&](std::size_t) { return 3.0f * unit(rng); }},
        {"grid of densities", 510, 604, [&](std::size_t) { return 3.0f * unit(rng); }},
        {"one value", 100, 200, [](std::size_t) { return 0.25f; }},
        {"a value shared by most", 300, 300, [&](std::size_t) { return unit(rng) < 0.8f ? 0.5f : unit(rng); }},
        {"near neighbours in one bucket", 200, 300, [&](std::size_t i) { return 1.0f + float(i % 5000) * 1e-7f; }},
        {"few repeated values", 250, 200, [&](std::size_t) { return float(int(8 * unit(rng))) * 0.125f; }},
        {"half left out", 300, 211, [&](std::size_t i) { return i % 2 ? nan : unit(rng); }},
        {"one wide row", 1, 70000, [&](std::size_t) { return unit(rng); }},
        {"both signs and every magnitude", 70, 1000, [&](std::size_t) {
             const float v = std::ldexp(unit(rng), int(unit(rng) * 200) - 100);
             return unit(rng) < 0.5f ? -v : v;
         }},
        {"ends and denormals", 90, 100, [&](std::size_t i) {
             const float ends[] = {inf, -inf, tiny, -tiny, 0.0f, std::numeric_limits<float>::max(), 1.0f};
             return i % 3 == 0 ? ends[i % 7] : unit(rng) - 0.5f;
         }},
    };
    for (const Case& c : cases) {
        std::vector<float> values(std::size_t(c.rows) * std::size_t(c.cols));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = c.value(i);
        const SampleList list = SampleList::gather(c.rows, c.cols, [&](int r, float* out) {
            std::copy_n(values.begin() + std::ptrdiff_t(r) * c.cols, c.cols, out);
        });
        std::vector<float> expected;
        for (float v : values)
            if (!std::isnan(v)) expected.push_back(v);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(list.size(), expected.size()) << c.name;
        if (expected.empty()) {
            EXPECT_EQ(list.fraction(0.5), 0.0f) << c.name;
            continue;
        }
        // Ends, repeats, out-of-range places and a spread of fractions.
        std::vector<std::size_t> at = {0, expected.size() - 1, expected.size() + 5, expected.size() / 2, expected.size() / 2};
        for (int k = 1; k < 200; ++k) at.push_back(density_detail::fractionIndex(expected.size(), k / 200.0));
        const std::vector<float> got = list.ranked(at);
        for (std::size_t i = 0; i < at.size(); ++i)
            EXPECT_EQ(got[i], expected[std::min(at[i], expected.size() - 1)]) << c.name << " at " << at[i];
        // Every place, in a long list's case from a second, unrelated query.
        if (expected.size() < 5000) {
            for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list.ranked(i), expected[i]) << c.name << " " << i;
        }
    }

    // Several lists at once answer as each alone does. Rows are read on
    // several threads, so each row draws from an engine of its own.
    const auto three = SampleList::gatherLists<3>(400, 500, [&](int row, const std::array<float*, 3>& out) {
        std::mt19937 rowRng(std::uint32_t(1000 + row));
        std::uniform_real_distribution<float> rowUnit(0.0f, 1.0f);
        for (int x = 0; x < 500; ++x) {
            out[0][x] = rowUnit(rowRng);
            out[1][x] = x % 3 ? 2 * rowUnit(rowRng) : nan;
            out[2][x] = 0.5f;
        }
    });
    const SampleList* lists[] = {&three[0], &three[1], &three[2]};
    const std::vector<std::size_t> a = {5, 100000, 199999}, b = {0, 70000}, none = {};
    const std::span<const std::size_t> indices[] = {a, b, none};
    const auto together = SampleList::rankedTogether(lists, indices);
    EXPECT_EQ(together[0], three[0].ranked(a));
    EXPECT_EQ(together[1], three[1].ranked(b));
    EXPECT_TRUE(together[2].empty());
    EXPECT_EQ(three[1].size(), 400u * 333u);  // a third left out
}

// A single fraction picked from rows read twice is the element a sort puts
// there: with bright samples in rows the first look skips, or only in those
// it reads (the floor it sets is too high and every key is picked), lists
// left out whole, ties at the floor, and fractions from the first place to
// the last.
TEST_F(DensityAnalysisTest, FractionOfRowsMatchesAComparisonSort) {
    using density_detail::SampleList;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { const char* name; int rows, cols; std::function<float(int, int, int)> value; };
    const Case cases[] = {
        {"random", 300, 500, [&](int, int, int) { return unit(rng); }},
        {"bright rows the first look skips", 200, 300,
         [&](int r, int, int) { return r % 16 == 5 ? 10.0f + unit(rng) : unit(rng); }},
        {"bright rows only where the first look reads", 200, 300,
         [&](int r, int, int) { return r % 16 == 0 ? 10.0f + unit(rng) : unit(rng); }},
        {"one list left out, one half", 100, 100, [&](int, int x, int k) { return k == 0 || (k == 1 && x % 2) ? nan : unit(rng); }},
        {"a value shared by the top tenth", 250, 400, [&](int r, int, int) { return r < 25 ? 0.5f : 0.5f * unit(rng); }},
        {"one row", 1, 3000, [&](int, int, int) { return unit(rng) - 0.5f; }},
        {"one column", 40, 1, [&](int r, int, int k) { return float(r * (k + 1)); }},
    };
    for (const Case& c : cases) {
        std::array<std::vector<float>, 3> values;
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < c.rows; ++r)
                for (int x = 0; x < c.cols; ++x) values[std::size_t(k)].push_back(c.value(r, x, k));
        const auto fill = [&](int r, const std::array<float*, 3>& out) {
            for (std::size_t k = 0; k < 3; ++k)
                std::copy_n(values[k].begin() + std::ptrdiff_t(r) * c.cols, c.cols, out[k]);
        };
        for (double f : {0.0, 0.3, 0.9, 0.995, 1.0}) {
            const auto got = SampleList::fractionOfRows<3>(c.rows, c.cols, f, fill);
            for (std::size_t k = 0; k < 3; ++k) {
                std::vector<float> sorted;
                for (float v : values[k])
                    if (!std::isnan(v)) sorted.push_back(v);
                std::sort(sorted.begin(), sorted.end());
                EXPECT_EQ(got.size[k], sorted.size()) << c.name;
                const float expected = sorted.empty() ? 0.0f : sorted[density_detail::fractionIndex(sorted.size(), f)];
                EXPECT_EQ(got.value[k], expected) << c.name << " list " << k << " at " << f;
            }
        }
    }
}

// A grainy scene on orange film with grey patches, clear film around it and,
// when `table` is above 0, a neutral light table of that value at the edges:
// every stage of the analysis has samples to work on (film base, tiles,
// neutral bins, shadows, centre). The noise comes from a fixed sequence.
imaging::Image grainyScene(int w, int h, float table) {
    imaging::Image img(w, h);
    std::uint32_t state = 12345u;
    const auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24) - 0.5f;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            p[3] = 1;
            const bool onTable = table > 0 && (x < w / 16 || x >= w - w / 16 || y < h / 16 || y >= h - h / 16);
            if (onTable) {
                for (int c = 0; c < 3; ++c) p[c] = table + 0.01f * noise();
                continue;
            }
            const bool clear = x < w / 8 || x >= w - w / 8 || y < h / 8 || y >= h - h / 8;
            float dg = 0.02f * std::fabs(noise());
            std::array<float, 3> d{dg, dg, dg};
            if (!clear) {
                dg = 0.15f + 1.6f * float(x) / float(w) * float(y + h / 3) / float(h) + 0.05f * noise();
                const bool grey = (x / 37 + y / 29) % 3 == 0;
                d = grey ? std::array<float, 3>{0.9f * dg + 0.05f, dg, 1.1f * dg + 0.02f}
                         : std::array<float, 3>{dg + 0.4f * noise(), dg, dg + 0.3f * noise()};
                if ((x / 53) % 7 == 3) d = {3.2f, 3.1f, 3.3f};  // a band denser than the valid limit
            }
            for (int c = 0; c < 3; ++c) p[c] = test::kOrangeBase[c] * std::pow(10.0f, -std::max(d[c], 0.0f));
        }
    return img;
}

std::uint64_t analysisHash(const DensityAnalysis& a) {
    std::uint64_t hash = 1469598103934665603ull;
    const auto add = [&](float v) {
        hash = (hash ^ std::bit_cast<std::uint32_t>(v)) * 1099511628211ull;
    };
    const auto addRows = [&](const FloatRows& rows) {
        for (const auto& row : rows) {
            add(float(row.size()));
            for (float v : row) add(v);
        }
    };
    for (float v : a.base) add(v);
    addRows(a.ctrlX);
    addRows(a.ctrlY);
    add(a.bp);
    add(a.wp);
    if (a.labPcts) addRows(*a.labPcts);
    add(a.medChroma.value_or(-1.0f));
    return hash;
}

// The analysis's numbers are shared by every conversion: a change in how
// they are worked out must leave each one bit for bit where it was. The
// hashes were taken from the plain one-stage-after-another analysis; the
// cases cover one, two and three pixels a sample, a frame, a fixed base, a
// light table (the base read below it), a view and values that are not
// finite numbers.
TEST_F(DensityAnalysisTest, AnalysisNumbersStayPinned) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const imaging::Image tableScene = grainyScene(977, 649, 0.93f);
    imaging::Image withBadValues = grainyScene(977, 649, 0.0f);
    withBadValues.pixel(100, 200)[1] = std::nanf("");
    withBadValues.pixel(400, 300)[0] = inf;
    withBadValues.pixel(700, 500)[2] = -inf;
    imaging::Image larger = imaging::Image::filled(1030, 700, 0.9f, 0.9f, 0.9f);
    const imaging::Image inner = grainyScene(977, 649, 0.0f);
    for (int y = 0; y < 649; ++y) std::copy_n(inner.row(y), std::size_t(977) * 4, larger.pixel(20, y + 30));
    struct Case {
        const char* name;
        imaging::Image img;
        std::optional<NormRect> frame;
        std::optional<std::vector<float>> base;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"one pixel a sample", grainyScene(977, 649, 0.0f), {}, {}, 12350063589511498516u},
        {"light table", tableScene, {}, {}, 17143841126622608186u},
        {"light table, framed", tableScene, NormRect{0.1, 0.15, 0.7, 0.6}, {}, 11947436736485274501u},
        {"two pixels a sample", grainyScene(1200, 800, 0.0f), {}, {}, 8790707409425518661u},
        {"three pixels a sample, odd", grainyScene(1801, 1203, 0.93f), {}, {}, 4676035816939933695u},
        {"fixed base", grainyScene(640, 480, 0.0f), {}, std::vector<float>{0.75f, 0.45f, 0.28f}, 15731033605901300486u},
        {"small, no tiles", grainyScene(60, 40, 0.0f), {}, {}, 8370265616402472007u},
        {"not finite values", withBadValues, {}, {}, 5469983056176347291u},
        {"a view", larger.view({20, 30, 977, 649}), {}, {}, 12350063589511498516u},
    };
    for (const Case& c : cases) {
        const auto a = densityAnalyze(c.img, c.frame, c.base);
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(analysisHash(*a), c.hash) << c.name;
    }
}

TEST_F(DensityAnalysisTest, CurveEvaluation) {
    using V = std::vector<float>;
    EXPECT_TRUE(DensityAnalysis::curvaSana(V{0, 1, 2}, V{0, 1, 2}));
    EXPECT_FALSE(DensityAnalysis::curvaSana(V{0, 1, 2}, V{0, 0, 1}));
    EXPECT_FALSE(DensityAnalysis::curvaSana(V{0, 1, 2}, V{0, 2, 1}));
    EXPECT_FALSE(DensityAnalysis::curvaSana(V{0, 0, 1}, V{0, 1, 2}));

    DensityAnalysis a;
    a.ctrlX = {V{0, 1, 2}, V{0, 1, 2}, V{0, 1, 2}};
    a.ctrlY = {V{0, 1, 4}, V{0, 2, 1}, V{}};
    struct Case { int ch; float x, y; };
    const Case cases[] = {
        {0, 3, 7}, {0, -1, -1}, {0, 1.5f, 2.5f},
        {1, 1.5f, 1.5f}, {1, 3, 2.25f}, {1, -1, -1.5f},   // repaired by pooling
        {2, 0.3f, 0.3f},                                    // no points: identity
    };
    for (const Case& c : cases) EXPECT_NEAR(a.curve(c.ch, c.x), c.y, 1e-6) << c.ch << " " << c.x;
    EXPECT_NEAR(DensityAnalysis::curvaMonotona(V{1, 1.0000001f}, V{2, 4}, 2.0f), 4.0f, 1e-6);
}

}  // namespace
}  // namespace orv::engine
