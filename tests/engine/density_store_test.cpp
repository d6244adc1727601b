// The engine's per-photo analysis: measured once per path and frame from a
// decoded file, then served from the store.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ImageProcessor.h"
#include "engine/density/Analysis.h"
#include "engine/density/Constants.h"
#include "imaging/codec/Encode.h"
#include "imaging/codec/LinearNegative.h"
#include "tests/support/fixtures.h"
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
    const auto a = engine.densityAnalysis(path, std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(engine.cachedDensityAnalysis(path, std::nullopt), a);
    const NormRect frame{0.25, 0.25, 0.5, 0.5};
    const auto framed = engine.densityAnalysis(path, frame);
    ASSERT_TRUE(framed);
    EXPECT_NE(*framed, *a);

    // Served from the store from now on, even without the file.
    std::filesystem::remove(path);
    EXPECT_EQ(engine.densityAnalysis(path, std::nullopt), a);
    EXPECT_EQ(engine.densityAnalysis(path, frame), framed);
    engine.clearPreviewCache();
    EXPECT_FALSE(engine.densityAnalysis(path, std::nullopt));
}

TEST_F(DensityStoreTest, FilesThatCannotBeAnalysedStoreNothing) {
    const std::string small = writeNegative("small.png", 16, 40);
    const std::string missing = (home.root() / "nope.png").string();
    const std::string garbage = (home.dir("scans") / "garbage.png").string();
    FILE* f = std::fopen(garbage.c_str(), "wb");
    std::fputs("not an image", f);
    std::fclose(f);
    for (const std::string& p : {small, missing, garbage}) {
        EXPECT_FALSE(engine.densityAnalysis(p, std::nullopt)) << p;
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
    const auto a = engine.densityAnalysis(path, std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->base, (std::vector<float>{0.7f, 0.45f, 0.25f}));
}

// An export holds the full-size decode and measures the analysis the
// previews measure on the 4096-pixel decode: from the full one it must come
// out the same, for every reader route, frame and size, whether the reduced
// decode can be made from the full one or the file's own must be measured.
TEST_F(DensityStoreTest, AnalysisFromAFullDecodeEqualsTheOneFromItsReducedDecode) {
    const auto dir = home.dir("full");
    const imaging::Image wedge = test::makeWedgeNegative(4700, 420, {1.0f, 0.9f, 1.1f});
    const std::string tif = test::writeTiff(dir / "long.tif", wedge).string();
    const std::string png = test::writePng(dir / "long.png", test::makeWedgeNegative(4300, 380), 16).string();
    const std::string small = test::writeTiff(dir / "small.tif", test::makeWedgeNegative(600, 400)).string();
    const std::string thin = test::writeTiff(dir / "thin.tif", test::makeWedgeNegative(4700, 18)).string();
    const std::string huge = test::writeTiff(dir / "huge.tif", test::makeWedgeNegative(8200, 40)).string();
    const std::string jpg = test::writeJpeg(dir / "long.jpg", wedge).string();
    // fromFull: the reduced decode can be made from the full one.
    struct Case { const char* name; std::string path; ImageProcessor::Frame frame; bool fromFull; bool measured; };
    const Case cases[] = {
        {"16-bit TIFF reduced to 4096", tif, std::nullopt, true, true},
        {"with a conversion frame", tif, NormRect{0.2, 0.1, 0.5, 0.7}, true, true},
        {"16-bit PNG", png, std::nullopt, true, true},
        {"below the cap: the full decode itself", small, NormRect{0.1, 0.1, 0.8, 0.8}, true, true},
        {"reduced to 16 rows: too thin", thin, std::nullopt, true, false},
        {"twice the cap: reduced while read", huge, std::nullopt, false, true},
        {"JPEG: DCT scaling", jpg, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto full = imaging::decodeLinearNegative(c.path, 0);
        ASSERT_TRUE(full);
        EXPECT_EQ(imaging::linearNegativeFromFull(c.path, *full, densityAnalysisMaxDim).has_value(), c.fromFull);
        ImageProcessor reference, measured;
        const auto expected = reference.densityAnalysis(c.path, c.frame);
        const CacheTicket ticket = measured.cacheTicket(c.path);
        const auto got = measured.densityAnalysis(c.path, c.frame, analysis_source::FullDecode{*full, ticket});
        EXPECT_EQ(got.has_value(), c.measured);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(measured.cachedDensityAnalysis(c.path, c.frame), got);  // stored as the other route stores it
    }
}

// The analysis from a decode's grid samples, read as the roll
// recalculation reads its frames, is the engine's own analysis of the file,
// and is stored as that one is; a file too thin to analyse gives none by
// either road.
TEST_F(DensityStoreTest, AnalysisFromTheSampledDecodeEqualsTheEngineOwn) {
    const auto dir = home.dir("sampled");
    const imaging::Image wedge = test::makeWedgeNegative(4700, 420, {1.0f, 0.9f, 1.1f});
    test::TiffFixture strips;
    strips.rowsPerStrip = 64;
    test::TiffFixture tiles;
    tiles.tiled = true;
    const std::string tif = test::writeTiff(dir / "long.tif", wedge, strips).string();
    const std::string tiled = test::writeTiff(dir / "tiled.tif", test::makeWedgeNegative(4400, 300), tiles).string();
    const std::string thin = test::writeTiff(dir / "thin.tif", test::makeWedgeNegative(4700, 18)).string();
    const std::string jpg = test::writeJpeg(dir / "long.jpg", wedge).string();
    struct Case { const char* name; std::string path; ImageProcessor::Frame frame; bool measured; };
    const Case cases[] = {
        {"16-bit strips reduced to 4096", tif, std::nullopt, true},
        {"with a conversion frame", tif, NormRect{0.2, 0.1, 0.5, 0.7}, true},
        {"tiles", tiled, std::nullopt, true},
        {"reduced to 16 rows: too thin", thin, std::nullopt, false},
        {"JPEG: decoded, then sampled", jpg, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProcessor reference, measured;
        const auto expected = reference.densityAnalysis(c.path, c.frame);
        const auto got = measured.densityAnalysis(c.path, c.frame, analysis_source::File{.alongsideOthers = true});
        EXPECT_EQ(got.has_value(), c.measured);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(measured.cachedDensityAnalysis(c.path, c.frame), got);
    }
}

}  // namespace
}  // namespace orv::engine
