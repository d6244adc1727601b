// Curves and linear-light matrices done as one chain give the numbers of the
// steps one after another, up to the tables' interpolation; the pipeline
// that ends in another space gives what a conversion after it would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "adjust/Pipeline.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/color/white_balance.h"
#include "imaging/filters/linear_light_chain.h"
#include "imaging/filters/temperature_tint.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/support/TempHome.h"

namespace orv::adjust {
namespace {

using imaging::filters::LinearLightChain;
using Stage = LinearLightChain::Stage;

Stage stageOf(const std::array<double, 9>& m, bool clamp) {
    Stage s;
    for (int i = 0; i < 9; ++i) s.m[std::size_t(i)] = float(m[std::size_t(i)]);
    s.clamp = clamp;
    return s;
}

// Random values a little past black and white, with some no table reaches.
std::vector<float> awkwardPixels(int n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-0.3f, 1.4f);
    std::vector<float> px(std::size_t(n) * 4);
    for (float& v : px) v = any(rng);
    px[41] = 7.0f;
    px[82] = std::numeric_limits<float>::quiet_NaN();
    px[123] = -3.0f;
    px[203] = 1.8f;  // alpha past 1
    return px;
}

struct Diff {
    double max = 0, mean = 0;
};

// Max and mean difference of the values both have as numbers; NaN must
// stay NaN.
Diff compare(const std::vector<float>& a, const std::vector<float>& b) {
    Diff d;
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(std::isnan(a[k]), std::isnan(b[k])) << k;
        if (std::isnan(a[k]) || std::isnan(b[k])) continue;
        const double e = std::fabs(double(a[k]) - double(b[k]));
        d.max = std::max(d.max, e);
        d.mean += e;
        ++n;
    }
    d.mean /= double(std::max<std::size_t>(n, 1));
    return d;
}

TEST(LinearLightChain, MatchesTheStepsOneAfterAnother) {
    const float gain = 1.23f, k = 1.06f, off = -0.03f;
    const auto toSrgb = imaging::linearConversion(imaging::ColorSpace::DisplayP3, imaging::ColorSpace::SRGB).m;
    Stage p3ToSrgb;
    p3ToSrgb.m = toSrgb;
    struct Case {
        const char* what;
        bool curve;
        std::vector<Stage> stages;
        double maxDiff;
    } cases[] = {
        // The same tables as the single step: the same numbers.
        {"one balance, no curve", false, {stageOf(imaging::wbMatrix(5600, 0), true)}, 0.0},
        {"exposure and contrast, balance, then sRGB", true, {stageOf(imaging::wbMatrix(5600, 0), true), p3ToSrgb}, 5e-5},
        {"two clamped matrices", false,
         {stageOf(imaging::wbMatrix(3200, 15), true), stageOf(imaging::wbMatrix(8000, -10), true)}, 5e-5},
        {"curve into an unclamped matrix", true, {p3ToSrgb}, 5e-5},
    };
    const int n = 517;  // not a multiple of eight: the tail goes one by one
    const std::vector<float> px = awkwardPixels(n);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> want = px;
        for (int i = 0; i < n && c.curve; ++i)
            for (int ch = 0; ch < 3; ++ch) want[std::size_t(4 * i + ch)] = want[std::size_t(4 * i + ch)] * gain * k + off;
        for (const Stage& s : c.stages) imaging::filters::linearLightRows(s.m.data(), s.clamp, want.data(), n);

        const LinearLightChain chain(c.curve ? std::function<float(float)>([&](float v) { return v * gain * k + off; })
                                             : std::function<float(float)>(),
                                     c.stages);
        std::vector<float> got = px, single = px;
        chain.process(got.data(), n);
        const Diff d = compare(got, want);
        // Measured: at most 1.2e-5 (the sRGB encoding near black), mean
        // 1.1e-7: far under half a step of an 8-bit code (0.002).
        EXPECT_LE(d.max, c.maxDiff);
        EXPECT_LT(d.mean, 2e-6);
        // Eight at a time, the numbers of one at a time.
        for (int i = 0; i < n; ++i) chain.process(single.data() + 4 * i, 1);
        for (std::size_t q = 0; q < px.size(); ++q) {
            if (std::isnan(got[q]) && std::isnan(single[q])) continue;
            ASSERT_EQ(got[q], single[q]) << q;
        }
    }
}

// A picture with a few values beyond what the tables reach.
imaging::Image awkwardImage() {
    imaging::Image im = test::rampImage(97, 61);
    im.pixel(3, 3)[0] = 2.6f;
    im.pixel(50, 20)[2] = -0.7f;
    im.pixel(96, 60)[1] = 0.0f;
    return im;
}

struct EditCase {
    const char* what;
    EditParams p;
};

TEST(PipelineInto, EndsInTheAskedSpaceAsAConversionAfterItWould) {
    test::TempHome home;
    const EditCase cases[] = {
        {"no edits", {}},
        {"exposure, contrast, temperature", {{"exposure", 0.3}, {"contrast", 12}, {"temperature", 5600}}},
        {"saturation keeps its own step", {{"saturation", 20}, {"contrast", -30}, {"temperature", 4000}}},
        {"balance then colour head", {{"tint", 20}, {"ccC", 10}, {"ccM", -5}, {"whites", 2}}},
        {"a curve with nothing after it", {{"exposure", -0.6}, {"vibrance", 15}}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (imaging::ColorSpace space :
             {imaging::ColorSpace::SRGB, imaging::ColorSpace::AdobeRGB, imaging::ColorSpace::DisplayP3}) {
            imaging::Image want = applyAdjustments(awkwardImage(), c.p, true).clone();
            imaging::convertColor(want, imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded, space,
                                  imaging::Encoding::Encoded);
            const imaging::Image got = applyAdjustmentsInto(space, awkwardImage(), c.p, true);
            ASSERT_EQ(got.width(), want.width());
            ASSERT_EQ(got.height(), want.height());
            // Measured: at most 2.3e-5 into sRGB (the chain's tables against
            // the separate steps' and the conversion's own), 0 into the
            // other two; far under an 8-bit step.
            EXPECT_LT(test::maxAbsDiff(got, want), 1e-4f) << int(space);
        }
    }
}

TEST(PipelineInto, FinishSeesEveryFinishedRowOnce) {
    test::TempHome home;
    const EditCase cases[] = {
        {"no edits: the conversion's pass", {}},
        {"pixel steps: their pass", {{"exposure", 0.3}, {"temperature", 5600}}},
        {"a blur-guided step", {{"shadows", 30}, {"contrast", 10}}},
        {"ending in a frame (a whole-image step)", {{"exposure", 0.2}, {"frameStyle", 1}, {"frameWidth", 4}}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The size the result will have (a frame adds its border).
        const imaging::Image plain = applyAdjustmentsInto(imaging::ColorSpace::SRGB, awkwardImage(), c.p, true);
        imaging::Image seen(plain.width(), plain.height());
        std::vector<std::atomic<int>> times(std::size_t(plain.height()));
        std::atomic<int> strays{0};
        const RowFn finish = [&](float* px, int width, int y, int height) {
            if (width != seen.width() || height != seen.height() || y < 0 || y >= height) {
                ++strays;
                return;
            }
            std::copy(px, px + 4 * width, seen.row(y));
            ++times[std::size_t(y)];
        };
        const imaging::Image got =
            applyAdjustmentsInto(imaging::ColorSpace::SRGB, awkwardImage(), c.p, true, nullptr, finish);
        EXPECT_EQ(strays.load(), 0);
        ASSERT_EQ(got.width(), seen.width());
        ASSERT_EQ(got.height(), seen.height());
        EXPECT_EQ(test::maxAbsDiff(got, seen), 0.0f);
        for (const auto& t : times) ASSERT_EQ(t.load(), 1);
        EXPECT_EQ(test::maxAbsDiff(got, plain), 0.0f);
    }
}

TEST(PipelineInto, TracesTheSameStepsAsBefore) {
    test::TempHome home;
    const EditParams p{{"exposure", 0.3}, {"contrast", 12}, {"temperature", 5600}};
    std::vector<int> trace;
    applyAdjustments(awkwardImage(), p, true, nullptr, nullptr, std::nullopt, &trace);
    // Exposure, contrast, the range guard and the balance: fused in one
    // pass, each still traced once.
    EXPECT_EQ(trace, (std::vector<int>{5, 6, 9, 10}));
}

}  // namespace
}  // namespace orv::adjust
