// Channel curves, the master curve and the HSL cube: the curve maths, the
// cube layout and keys, the colour bands, and the single-entry caches.
#include "adjust/tone/CurvesHsl.h"
#include "adjust/Pipeline.h"
#include "AdjustFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <clocale>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>
#include "adjust/StepOperations.h"
#include <thread>

namespace orv::adjust {
namespace {

double hueOf(const std::array<double, 3>& c) {
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), d = mx - mn;
    if (d <= 0) return 0;
    double h;
    if (c[0] == mx) h = 60 * std::fmod((c[1] - c[2]) / d, 6.0);
    else if (c[1] == mx) h = 60 * ((c[2] - c[0]) / d + 2);
    else h = 60 * ((c[0] - c[1]) / d + 4);
    return h < 0 ? h + 360 : h;
}

std::array<double, 3> fromHue(double hue) {  // full saturation, L = 0.5
    const double h = hue / 60;
    const double x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
    switch (int(h) % 6) {
    case 0: return {1, x, 0};
    case 1: return {x, 1, 0};
    case 2: return {0, 1, x};
    case 3: return {0, x, 1};
    case 4: return {x, 0, 1};
    default: return {1, 0, x};
    }
}

std::array<double, 24> only(const std::string& key, double v) {
    std::array<double, 24> a{};
    for (int i = 0; i < 24; ++i)
        if (hslParamKeys()[i] == key) a[i] = v;
    return a;
}

TEST(CurvePoints, ActivationThresholdIsOneThousandth) {
    struct Case { double y2; bool active; } cases[] = {{0.5009, false}, {0.4991, false}, {0.5011, true}, {0.4989, true}};
    for (auto c : cases) {
        EditParams p{{"cr2y", c.y2}};
        EXPECT_EQ(curvePoints("cr", p).has_value(), c.active) << c.y2;
    }
    EXPECT_FALSE(curvePoints("cr", {{"cr2y", std::nan("")}}).has_value());
}

TEST(InterpCurve, KeepsIndexOrderExtrapolatesAndClamps) {
    Curve5 id{{{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1}}};
    EXPECT_FLOAT_EQ(interpCurve(id, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(interpCurve(id, -2.0f), 0.0f);
    EXPECT_FLOAT_EQ(interpCurve(id, 3.0f), 1.0f);

    // First point moved right: values before it follow the first segment's
    // line extended to the left.
    Curve5 late{{{0.2f, 0.4f}, {0.4f, 0.6f}, {0.6f, 0.7f}, {0.8f, 0.8f}, {1, 1}}};
    EXPECT_NEAR(interpCurve(late, 0.0f), 0.2f, 1e-6);
    // A curve out of x order: the first pair whose right end is at or past
    // x decides, never a sorted copy.
    Curve5 crossed{{{0, 0}, {0.75f, 0.9f}, {0.5f, 0.1f}, {0.9f, 0.95f}, {1, 1}}};
    EXPECT_NEAR(interpCurve(crossed, 0.6f), 0.72f, 1e-6);  // on (0,0)-(0.75,0.9)
    // A reversed segment gives its left point's y.
    EXPECT_NEAR(interpCurve(crossed, 0.8f), 0.1f + (0.95f - 0.1f) * (0.3f / 0.4f), 1e-6);
}

TEST(CurveCube, KeyAndLayoutWithOneChannelChanged) {
    EditParams p{{"cr2y", 0.8}};
    const std::string r = "0.000,0.000;0.250,0.250;0.500,0.800;0.750,0.750;1.000,1.000";
    EXPECT_EQ(curveCubeKey(p), r + "|-|-");
    const auto cube = buildCurveCube(curvePoints("cr", p), std::nullopt, std::nullopt);
    ASSERT_EQ(cube.size(), 143748u);
    const int n = kCurveCubeDim;
    for (int bi : {0, 7, 32})
        for (int gi : {0, 16, 32})
            for (int ri : {0, 16, 32}) {
                const float* e = cube.data() + 4 * (ri + n * (gi + n * bi));
                EXPECT_FLOAT_EQ(e[1], float(gi) / 32) << "green axis is the identity";
                EXPECT_FLOAT_EQ(e[2], float(bi) / 32) << "blue axis is the identity";
                EXPECT_FLOAT_EQ(e[3], 1.0f);
                if (ri == 16) {
                    EXPECT_FLOAT_EQ(e[0], 0.8f);
                }
            }
}

TEST(HslCube, BandsAndTheirReach) {
    // Pure red turns to hue 30; a colour at hue 35 by 30 exp(-35^2/2450).
    EXPECT_NEAR(hueOf(hslAdjust(1, 0, 0, only("hsl_red_h", 1))), 30.0, 1e-6);
    auto c35 = fromHue(35);
    double turned = hueOf(hslAdjust(c35[0], c35[1], c35[2], only("hsl_red_h", 1)));
    EXPECT_NEAR(turned - 35, 18.2, 0.05);
    // Lightness 2 on pure blue reaches white.
    auto w = hslAdjust(0, 0, 1, only("hsl_blue_l", 2));
    EXPECT_NEAR(w[0], 1, 1e-9);
    EXPECT_NEAR(w[1], 1, 1e-9);
    EXPECT_NEAR(w[2], 1, 1e-9);
    // Greys and near-greys stay as they are, whatever the sliders.
    std::array<double, 24> all;
    all.fill(2.0);
    for (auto c : {std::array<double, 3>{0.4, 0.4, 0.4}, {0.5, 0.5, 0.51}}) {
        auto out = hslAdjust(c[0], c[1], c[2], all);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c[k], 1e-9);
    }
    // Blue is far from red: unchanged by the red band.
    auto blue = hslAdjust(0, 0, 1, only("hsl_red_h", 1));
    EXPECT_NEAR(blue[2], 1, 1e-9);
    EXPECT_NEAR(blue[0], 0, 1e-9);
}

TEST(HslCube, KeyIsTheValuesAtThreeDecimals) {
    EditParams p{{"hsl_red_h", 1}, {"hsl_magenta_l", -0.12345}};
    const std::string key = hslCubeKey(p);
    EXPECT_EQ(key.substr(0, 18), "1.000,0.000,0.000,");
    EXPECT_EQ(key.substr(key.size() - 6), "-0.123");
    EXPECT_EQ(hslCubeKey({{"hsl_red_h", 1.0002}}), hslCubeKey({{"hsl_red_h", 1}}));
    EXPECT_EQ(buildHslCube(p).size(), 131072u);
}

TEST(Pipeline, CurvesAndHslOnPixels) {
    imaging::Image im(3, 1);
    const float g = 128.0f / 255;
    const float px[3][3] = {{1, 0, 0}, {g, g, g}, {0, 0, 1}};
    for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < 3; ++c) im.pixel(x, 0)[c] = px[x][c];
        im.pixel(x, 0)[3] = 1;
    }
    auto hsl = applyAdjustments(im, {{"hsl_red_h", 1}}, false);
    std::array<double, 3> red{hsl.pixel(0, 0)[0], hsl.pixel(0, 0)[1], hsl.pixel(0, 0)[2]};
    EXPECT_NEAR(hueOf(red), 30, 0.5);
    // Grey and blue keep their 8-bit values (a grey between lattice points
    // borrows a little from coloured neighbours, under half a level).
    for (int x = 1; x < 3; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(std::lround(hsl.pixel(x, 0)[c] * 255), std::lround(px[x][c] * 255));

    auto master = applyAdjustments(im, {{"cm2y", 0.7}}, false);
    EXPECT_NEAR(master.pixel(1, 0)[0], 0.7, 0.01);

    auto ch = applyAdjustments(im, {{"cr2y", 0.8}}, false);
    EXPECT_NEAR(ch.pixel(1, 0)[0], 0.8, 0.01);
    EXPECT_NEAR(ch.pixel(1, 0)[1], g, 1e-5);
    EXPECT_NEAR(ch.pixel(1, 0)[2], g, 1e-5);
}

// The bands act on colour only: greys, on and between the cube's lattice
// points, and colours too faint for any band (saturation up to 0.02) leave
// the step as they came, whatever the bands are set to.
TEST(Pipeline, HslKeepsGreysAndFaintColoursExact) {
    const std::vector<std::array<float, 3>> colours = {
        {0, 0, 0}, {0.05f, 0.05f, 0.05f}, {0.3628f, 0.3628f, 0.3628f}, {0.5f, 0.5f, 0.5f},
        {0.6173f, 0.6173f, 0.6173f}, {0.9312f, 0.9312f, 0.9312f}, {1, 1, 1},
        {0.362f, 0.366f, 0.360f}, {0.81f, 0.805f, 0.808f}, {0.1f, 0.1f, 0.1015f},
    };
    imaging::Image im(int(colours.size()), 1);
    for (int x = 0; x < im.width(); ++x) {
        for (int c = 0; c < 3; ++c) im.pixel(x, 0)[c] = colours[std::size_t(x)][std::size_t(c)];
        im.pixel(x, 0)[3] = 1;
    }
    const EditParams settings[] = {
        {{"hsl_red_h", 1}},
        {{"hsl_blue_s", -1}, {"hsl_green_l", 0.5}},
        {{"hsl_orange_l", -1}, {"hsl_magenta_h", -0.7}, {"hsl_yellow_s", 1}, {"hsl_aqua_l", 1}},
    };
    for (const auto& params : settings) {
        const auto out = applyAdjustments(im, params, false);
        for (int x = 0; x < im.width(); ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_FLOAT_EQ(out.pixel(x, 0)[c], im.pixel(x, 0)[c])
                    << "colour " << x << " channel " << c << " with " << params.begin()->first;
    }
}

TEST(CubeCaches, OneEntryEachAndSafeAcrossThreads) {
    EditParams a{{"hsl_green_s", 0.37}}, b{{"hsl_green_s", -0.41}};
    ASSERT_TRUE(hslColorCube(a));
    const int built = hslCubeBuilds();
    hslColorCube(a);
    EXPECT_EQ(hslCubeBuilds(), built) << "same key: served from the cache";
    hslColorCube(b);
    hslColorCube(a);
    EXPECT_EQ(hslCubeBuilds(), built + 2) << "one entry: switching keys rebuilds";

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                EditParams p{{"hsl_aqua_h", 0.1 * ((t + i) % 3)}, {"cg1y", 0.3 + 0.01 * ((t * i) % 4)}};
                auto c = channelCurveCube(p);
                auto h = hslColorCube(p);
                ASSERT_TRUE(c);
                EXPECT_NEAR(c->lookup(0.25f, 0.25f, 0.25f).g, 0.3f + 0.01f * ((t * i) % 4), 1e-5);
            }
        });
    for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace orv::adjust

namespace orv::adjust {
namespace {

// Cache keys are texts compared byte for byte: a decimal comma under a
// Spanish locale would make keys no other process or render shares.
TEST(CubeKeys, WrittenTheSameInEveryLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 is not installed";
    const std::string hsl = hslCubeKey({{"hsl_red_h", 0.5}});
    const std::string curves = curveCubeKey({{"cr2y", 0.8}});
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(hsl.substr(0, 6), "0.500,");
    EXPECT_EQ(curves.substr(0, 11), "0.000,0.000");
}

}  // namespace
}  // namespace orv::adjust

namespace orv::adjust {
namespace {

// The pass's rows (eight pixels at a time where the processor allows) give
// the colour cube's own trilinear values bit for bit, for ordinary values,
// values outside 0..1, infinities and NaN (read as 0), on rows of every
// length up to past two blocks of eight; alpha is left alone.
TEST(CurveRows, EqualTheCubeLookupOnEveryPixel) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float specials[] = {nan, inf, -inf, -0.0f, 0.0f, 1.0f, 7.0f, -3.0f, 0.999999f, 0.5f};
    std::vector<float> px(4 * 40);
    unsigned seed = 7;
    for (std::size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        px[i] = i % 11 == 3 && i % 4 != 3 ? specials[(i / 11) % 10] : -0.3f + 1.7f * float(seed >> 8) / float(1 << 24);
    }
    const EditParams curves{{"cr1y", 0.35}, {"cg3y", 0.6}, {"cb2x", 0.4}, {"cb2y", 0.7}};
    const EditParams hsl{{"hsl_red_h", 0.5}, {"hsl_blue_s", -0.4}, {"hsl_green_l", 0.3}};
    struct Case {
        const char* name;
        std::optional<RowFn> row;
        std::optional<imaging::filters::ColorCube> cube;
    };
    const Case cases[] = {{"channel curves", channelCurvesRow(curves), channelCurveCube(curves)},
                          {"hsl", cubeRow(hslColorCube(hsl)), hslColorCube(hsl)}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.row && c.cube) << c.name;
        for (int width = 1; width <= 40; ++width) {
            std::vector<float> mine(px.begin(), px.begin() + 4 * width), ref = mine;
            (*c.row)(mine.data(), width, 0, 1);
            for (int x = 0; x < width; ++x) {
                float* p = &ref[4 * std::size_t(x)];
                const float alpha = p[3];
                c.cube->process(p, 1);
                p[3] = alpha;
            }
            for (std::size_t k = 0; k < mine.size(); ++k)
                ASSERT_EQ(std::memcmp(&mine[k], &ref[k], sizeof(float)), 0)
                    << c.name << " width " << width << " at " << k << ": " << mine[k] << " vs " << ref[k];
        }
    }
}

}  // namespace
}  // namespace orv::adjust

namespace orv::adjust {
namespace {

// With both the master curve and channel curves set, one row does both: per
// channel the channel curve read at the master curve's value. It differs
// from the two rows one after the other only where the master value crosses
// a channel-curve knot inside one of the master table's sample intervals:
// at most a quarter of the knot's change of slope times the master's rise
// over that interval (1/4096 of a unit times its slope), under 1/4096 for
// these curves (measured: 1.4e-4 for the steep master, whose slope reaches
// 4, and 4.4e-5 for the s-curve; means under 1e-8). Values past the table's
// reach (under -0.5, over 2), infinities and NaN take the two lookups
// exactly. With one of the two
// curves set, the row is that curve's own, bit for bit.
TEST(ToneCurvesRow, BothCurvesInOneRowMatchTheTwoRows) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float exactOnes[] = {nan, inf, -inf, -0.6f, -3.0f, 2.2f, 40.0f};
    std::vector<float> px;
    for (int i = 0; i <= 40000; ++i) px.push_back(-0.5f + 2.5f * float(i) / 40000.0f);
    const std::size_t swept = px.size();
    for (float v : exactOnes) px.push_back(v);
    while (px.size() % 3) px.push_back(0.5f);
    // The sweep on every channel, shifted between channels.
    const int width = int(px.size() / 3);
    std::vector<float> row(4 * std::size_t(width));
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            row[4 * std::size_t(x) + c] = c == 3 ? 1.0f : px[(std::size_t(x) * 3 + std::size_t(c) * 7919) % px.size()];

    struct Case {
        const char* name;
        EditParams params;
        bool both;
    };
    const Case cases[] = {
        {"s-curve, red and blue", {{"cm1y", 0.18}, {"cm3y", 0.82}, {"cr1y", 0.3}, {"cb3y", 0.6}}, true},
        {"steep master, every channel", {{"cm1x", 0.1}, {"cm1y", 0.5}, {"cr2y", 0.8}, {"cg2y", 0.2}, {"cb4y", 0.7}}, true},
        {"master only", {{"cm2y", 0.6}}, false},
        {"channel only", {{"cg1y", 0.4}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto one = toneCurvesRow(c.params);
        ASSERT_TRUE(one);
        std::vector<float> mine = row, ref = row;
        (*one)(mine.data(), width, 0, 1);
        for (auto step : {masterCurveRow(c.params), channelCurvesRow(c.params)})
            if (step) (*step)(ref.data(), width, 0, 1);
        double worst = 0, sum = 0;
        for (std::size_t k = 0; k < mine.size(); ++k) {
            const float in = row[k];
            const bool inReach = k % 4 != 3 && in >= -0.5f && in <= 2.0f;
            if (!c.both || !inReach) {
                ASSERT_EQ(std::memcmp(&mine[k], &ref[k], sizeof(float)), 0) << "input " << in << ": " << mine[k] << " vs " << ref[k];
                continue;
            }
            const double d = std::fabs(double(mine[k]) - double(ref[k]));
            worst = std::max(worst, d);
            sum += d;
        }
        EXPECT_LT(worst, 1.0 / 4096);
        EXPECT_LT(sum / double(3 * swept), 1e-6) << "worst " << worst;
    }
}

}  // namespace
}  // namespace orv::adjust
