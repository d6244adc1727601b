// The one rule for an analysis a conversion can use: a measured analysis
// passes it, and every readable but unusable one (as a damaged catalog
// record holds) fails it, so no conversion makes a picture from it (an
// all-black or one-coloured one before), neither the tables, the pixel
// conversion, the strips of an export nor a pooled roll colour.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine/ImageProcessor.h"
#include "engine/density/Analysis.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "engine/density/Tables.h"
#include "tests/engine/density_fixtures.h"

namespace orv::engine {
namespace {

DensityAnalysis measured() {
    auto a = densityAnalyze(test::makeWedgeNegative(600, 400), std::nullopt, std::nullopt);
    EXPECT_TRUE(a);
    return a.value_or(DensityAnalysis{});
}

TEST(DensityConvertible, MeasuredAnalysesPassAndDamagedOnesFail) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::function<void(DensityAnalysis&)> damage;
        bool convertible;
    } cases[] = {
        {"as measured", [](DensityAnalysis&) {}, true},
        {"a uniform scan: black point on the white point", [](DensityAnalysis& a) { a.bp = a.wp = 0; }, true},
        {"a base of one value too few", [](DensityAnalysis& a) { a.base.pop_back(); }, false},
        {"a curve row missing", [](DensityAnalysis& a) { a.ctrlY.pop_back(); }, false},
        {"a zero film base", [](DensityAnalysis& a) { a.base[0] = 0; }, false},
        {"a film base at the floor of transmissions", [](DensityAnalysis& a) { a.base[2] = 1e-4f; }, false},
        {"a negative film base", [](DensityAnalysis& a) { a.base[1] = -0.5f; }, false},
        {"an absurd film base", [](DensityAnalysis& a) { a.base[1] = 1e20f; }, false},
        {"a film base not a number", [&](DensityAnalysis& a) { a.base[1] = nan; }, false},
        {"the black point above the white point", [](DensityAnalysis& a) { a.bp = a.wp + 0.5f; }, false},
        {"an infinite white point", [&](DensityAnalysis& a) { a.wp = inf; }, false},
        {"an absurd curve value", [](DensityAnalysis& a) { a.ctrlY[0].back() = 1e30f; }, false},
        {"a curve point not a number", [&](DensityAnalysis& a) { a.ctrlX[2][0] = nan; }, false},
        {"an absurd percentile", [](DensityAnalysis& a) { a.labPcts->at(1).at(3) = -1e9f; }, false},
        {"a median chroma not a number", [&](DensityAnalysis& a) { a.medChroma = nan; }, false},
    };
    const imaging::Image neg = test::makeWedgeNegative(120, 80);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DensityAnalysis a = measured();
        ASSERT_TRUE(a.convertible());
        c.damage(a);
        EXPECT_EQ(a.convertible(), c.convertible);
        EXPECT_EQ(densityLUTs(a, DensityConvParams::neutral).has_value(), c.convertible);
        EXPECT_EQ(DensityPixelConverter::make(a, DensityConvParams::neutral, false).has_value(), c.convertible);
        EXPECT_EQ(convertDensityPixels(neg, std::nullopt, a, false, std::nullopt).has_value(), c.convertible);
        EXPECT_EQ(convertDensityStrips(neg, a, std::nullopt, false, DensityConvParams::neutral, false).has_value(),
                  c.convertible);
    }
}

// A damaged analysis among a roll's is not pooled into the roll's colour.
TEST(DensityConvertible, DamagedAnalysesAreNotPooled) {
    std::vector<DensityAnalysis> roll(5, measured());
    ASSERT_TRUE(ImageProcessor::pooledColor(roll));
    roll[2].ctrlY[1].back() = 1e30f;
    EXPECT_FALSE(ImageProcessor::pooledColor(roll));
}

}  // namespace
}  // namespace orv::engine
