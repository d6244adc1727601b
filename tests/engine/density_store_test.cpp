// The engine's per-photo analysis: measured once per path and frame from a
// decoded file, then served from the store.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ImageProcessor.h"
#include "imaging/codec/Encode.h"
#include "tests/engine/density_fixtures.h"
#include "tests/support/TempHome.h"

namespace orv::engine {
namespace {

class DensityStoreTest : public ::testing::Test {
protected:
    std::string writeNegative(const std::string& name, int w, int h) {
        const auto path = home.dir("scans") / name;
        imaging::EncodeOptions o;
        o.format = imaging::EncodeFormat::Png16;
        o.space = imaging::ColorSpace::DisplayP3;
        EXPECT_TRUE(imaging::writeImageFile(test::makeWedgeNegative(w, h), path, o));
        return path.string();
    }

    test::TempHome home;
    ImageProcessor engine;
};

TEST_F(DensityStoreTest, AnalysesOncePerPathAndFrame) {
    const std::string path = writeNegative("wedge.png", 240, 160);
    const auto a = engine.densityAnalysisComputingIfNeeded(path, std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(engine.cachedDensityAnalysis(path, std::nullopt), a);
    const NormRect frame{0.25, 0.25, 0.5, 0.5};
    const auto framed = engine.densityAnalysisComputingIfNeeded(path, frame);
    ASSERT_TRUE(framed);
    EXPECT_NE(*framed, *a);

    // Served from the store from now on, even without the file.
    std::filesystem::remove(path);
    EXPECT_EQ(engine.densityAnalysisComputingIfNeeded(path, std::nullopt), a);
    EXPECT_EQ(engine.densityAnalysisComputingIfNeeded(path, frame), framed);
    engine.clearPreviewCache();
    EXPECT_FALSE(engine.densityAnalysisComputingIfNeeded(path, std::nullopt));
}

TEST_F(DensityStoreTest, FilesThatCannotBeAnalysedStoreNothing) {
    const std::string small = writeNegative("small.png", 16, 40);
    const std::string missing = (home.root() / "nope.png").string();
    const std::string garbage = (home.dir("scans") / "garbage.png").string();
    FILE* f = std::fopen(garbage.c_str(), "wb");
    std::fputs("not an image", f);
    std::fclose(f);
    for (const std::string& p : {small, missing, garbage}) {
        EXPECT_FALSE(engine.densityAnalysisComputingIfNeeded(p, std::nullopt)) << p;
        EXPECT_FALSE(engine.cachedDensityAnalysis(p, std::nullopt)) << p;
    }
}

TEST_F(DensityStoreTest, FixedBaseOfTheSettingsIsUsed) {
    const std::string path = writeNegative("fixed.png", 240, 160);
    DensityConvParams conv;
    conv.baseR = 0.7;
    conv.baseG = 0.45;
    conv.baseB = 0.25;
    engine.setConvParams(path, conv);
    const auto a = engine.densityAnalysisComputingIfNeeded(path, std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->base, (std::vector<float>{0.7f, 0.45f, 0.25f}));
}

}  // namespace
}  // namespace orv::engine
