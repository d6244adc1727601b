// The converted preview base: routing, caches, invalidation, geometry.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ImageProcessor.h"
#include "engine/classic/ClassicInversion.h"
#include "engine/preview/PreviewBase.h"
#include "engine/preview/PreviewKeys.h"
#include "imaging/Render.h"
#include "imaging/codec/Decode.h"
#include "imaging/geometry/Geometry.h"
#include "tests/engine/preview_fixtures.h"
#include "tests/support/TempHome.h"

using namespace orv;
using namespace orv::engine;
using orv::test::WorkCount;

namespace {

// Each test gets a fresh engine from the base fixture and a 600 x 400 wedge negative written into
// its temporary folder.
class PreviewBaseTest : public test::PreviewFileTest {
protected:
    std::string neg = test::writeNegativeTiff(dir, "neg.tif", 600, 400).string();

    // Builds a negative request for the fixture's file with only the stock and the base size set;
    // crop, turns, frame and overrides keep their defaults.
    PreviewRequest request(const std::string& stock, double base = 200) {
        PreviewRequest r;
        r.path = neg;
        r.filmStock = stock;
        r.baseMaxDim = base;
        return r;
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST_F(PreviewBaseTest, HitReturnsTheCachedImageWithoutDecoding) {
    struct Case {
        const char* stock;
        bool linearRoute;
    };
    // The lowercase "generic" stock takes the linear route and the others decode as images;
    // "Generic" going the image way shows the stock name is matched with its case.
    for (const Case c : {Case{"generic", true}, Case{"portra400", false}, Case{"Generic", false}}) {
        // Clearing first makes each case start cold, so the first call must decode and the second
        // must hit.
        engine.clearPreviewCache();
        WorkCount work;
        const auto first = previewBase(engine, request(c.stock));
        ASSERT_TRUE(first) << c.stock;
        EXPECT_EQ(first->width(), 230) << c.stock;  // 1.15 x 200
        const auto again = previewBase(engine, request(c.stock));
        ASSERT_TRUE(again);
        // A hit hands back the cached image itself, so both results share one pixel buffer.
        EXPECT_TRUE(again->sharesPixelsWith(*first)) << c.stock;
        // The counters count only since this case's WorkCount was made: one decode on the stock's
        // route, none on the other, and none for the hit.
        EXPECT_EQ(work.linear(), c.linearRoute ? 1u : 0u) << c.stock;
        EXPECT_EQ(work.image(), c.linearRoute ? 0u : 1u) << c.stock;
        // With neutral settings the settings field of the key is empty, which leaves the double
        // bar before the size suffix b200.
        EXPECT_TRUE(contains(test::previewKeys(engine), neg + "|" + c.stock + "|true|full|r0||b200"));
    }
}

TEST_F(PreviewBaseTest, LeastRecentlyUsedOrderAndEviction) {
    // Four distinct bases fill the cache; the fifth distinct size below has to evict one, so the
    // cache holds four previews.
    for (double base : {100, 110, 120, 130}) ASSERT_TRUE(previewBase(engine, request("portra400", base)));
    ASSERT_TRUE(previewBase(engine, request("portra400", 100)));  // a hit moves to the end
    ASSERT_TRUE(previewBase(engine, request("portra400", 140)));  // evicts the oldest: 110
    const std::string k = neg + "|portra400|true|full|r0||b";
    // Keys are listed oldest first: 100 moved behind 130 by its hit, and 140 came in last after
    // 110 was dropped.
    EXPECT_EQ(test::previewKeys(engine), (std::vector<std::string>{k + "120", k + "130", k + "100", k + "140"}));
}

TEST_F(PreviewBaseTest, SettingsChangeReusesLinearPixelsClearDoesNot) {
    WorkCount work;
    const auto before = previewBase(engine, request("generic"));
    ASSERT_TRUE(before);
    // The linear decode is stored under the decode size, 1.15 x 200 = 230, not under the requested
    // base.
    ASSERT_TRUE(contains(test::linearKeys(engine), neg + "|lin230"));

    DensityConvParams brighter;
    brighter.exposure = 40;
    // Changing the photo's settings drops its cached previews but keeps its linear pixels.
    engine.setConvParams(neg, brighter);
    EXPECT_TRUE(test::previewKeys(engine).empty());  // the photo's previews went
    const auto after = previewBase(engine, request("generic"));
    ASSERT_TRUE(after);
    EXPECT_EQ(work.linear(), 1u);  // only the tables and the per-pixel pass ran again
    // The brighter exposure must visibly change the result, so the old preview was not reused.
    EXPECT_GT(test::maxDiff(*before, *after), 0.05f);
    EXPECT_TRUE(contains(test::previewKeys(engine), neg + "|generic|true|full|r0|" + brighter.cacheKey() + "|b200"));

    // A full clear drops the linear pixels too, so the next preview decodes the file a second
    // time.
    engine.clearPreviewCache();
    EXPECT_TRUE(test::previewKeys(engine).empty());
    EXPECT_TRUE(test::linearKeys(engine).empty());
    ASSERT_TRUE(previewBase(engine, request("generic")));
    EXPECT_EQ(work.linear(), 2u);
}

TEST_F(PreviewBaseTest, SettingsChangeDuringTheFirstPreviewKeepsItsDecode) {
    // The roll lookup runs inside the preview after it noted its ticket and
    // before it decodes: the moment a slider moves while the first preview of
    // the photo is still being made.
    DensityConvParams brighter;
    brighter.exposure = 40;
    DensityConvParams newBase = brighter;
    newBase.baseR = newBase.baseG = newBase.baseB = 0.7;
    struct Case {
        const char* change;
        DensityConvParams params;
    };
    for (const Case& c : {Case{"exposure", brighter}, Case{"fixed base", newBase}}) {
        // Each case starts with neutral settings and empty caches so the hook below fires during
        // the photo's first preview.
        engine.setConvParams(neg, DensityConvParams::neutral);
        engine.clearPreviewCache();
        bool moved = false;
        // The hook changes the settings once, on its first call, and reports no roll for the path.
        engine.setRollForPath([&](const std::string& path) -> std::optional<std::string> {
            if (!moved) engine.setConvParams(path, c.params);
            moved = true;
            return std::nullopt;
        });
        WorkCount work;
        ASSERT_TRUE(previewBase(engine, request("generic"))) << c.change;
        ASSERT_TRUE(moved);
        // The preview built under the superseded settings is not stored, but its linear decode is
        // kept for reuse.
        EXPECT_TRUE(test::previewKeys(engine).empty()) << c.change;  // made with the old settings
        EXPECT_TRUE(contains(test::linearKeys(engine), neg + "|lin230")) << c.change;
        // The photo's analysis is measured apart from the preview's decode,
        // with the fixed base in force when it starts: the one a fresh
        // engine measures with the new settings.
        ImageProcessor fresh;
        fresh.setConvParams(neg, c.params);
        EXPECT_EQ(engine.cachedDensityAnalysis(neg, std::nullopt), fresh.densityAnalysis(neg, std::nullopt))
            << c.change;

        // The second preview, made under the new settings, reuses the kept decode and is stored
        // under the new settings' key.
        ASSERT_TRUE(previewBase(engine, request("generic"))) << c.change;
        EXPECT_EQ(work.linear(), 1u) << c.change;  // the file was decoded once
        EXPECT_TRUE(engine.cachedDensityAnalysis(neg, std::nullopt)) << c.change;
        EXPECT_TRUE(contains(test::previewKeys(engine), neg + "|generic|true|full|r0|" + c.params.cacheKey() + "|b200"))
            << c.change;
    }
    // Unsets the hook once both cases have run.
    engine.setRollForPath(nullptr);
}

TEST_F(PreviewBaseTest, CroppedPreviewKeepsOnlyItsOwnPixels) {
    // A crop is a view of the whole decode until it is frozen; the cache must
    // hold (and count) the crop's pixels alone, not the decode behind them.
    struct Case {
        const char* stock;
        std::vector<double> crop;
    };
    // The fifth number in the last crop is a straightening angle, as in the half-float test below;
    // crops on both routes and a full-width band are covered too.
    for (const Case& c : {Case{"generic", {0.25, 0.25, 0.5, 0.5}}, Case{"portra400", {0.25, 0.25, 0.5, 0.5}},
                          Case{"generic", {0.0, 0.3, 1.0, 0.4}}, Case{"generic", {0.1, 0.1, 0.5, 0.5, 2.0}}}) {
        engine.clearPreviewCache();
        PreviewRequest r = request(c.stock, 100);
        r.crop = c.crop;
        const auto img = previewBase(engine, r);
        ASSERT_TRUE(img) << c.stock;
        // The test counts 16 bytes for each kept pixel; heldBytes matching it means no reference
        // to the larger decode is held.
        const std::size_t own = img->pixelCount() * 16;
        EXPECT_EQ(img->heldBytes(), own) << c.stock << " " << c.crop[1];
        // The preview cache weighs its entries with cachedBytes, and its total for the single
        // entry must be the crop's bytes, not the decode's.
        EXPECT_EQ(engine.withRenderCaches([](RenderCaches& rc) { return rc.preview.totalWeight(cachedBytes); }), own)
            << c.stock << " " << c.crop[1];
    }
}

TEST_F(PreviewBaseTest, OverrideBypassesPreviewCacheButSharesLinearPixels) {
    WorkCount work;
    ASSERT_TRUE(previewBase(engine, request("generic")));
    PreviewRequest r = request("generic");
    DensityConvParams p;
    p.contrast = 30;
    // An override of the settings yields a preview that is not stored, so only the earlier plain
    // preview's key remains, while the linear pixels and the analysis are shared.
    r.convOverride = p;
    const auto overridden = previewBase(engine, r);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(test::previewKeys(engine).size(), 1u);
    EXPECT_EQ(work.linear(), 1u);
    EXPECT_TRUE(engine.cachedDensityAnalysis(neg, std::nullopt));
}

TEST_F(PreviewBaseTest, CropEnlargesTheDecode) {
    PreviewRequest r = request("generic", 100);
    // Keeping half of each side doubles the decode size: 1.15 x 100 / 0.5 = 230.
    r.crop = std::vector{0.25, 0.25, 0.5, 0.5};
    const auto img = previewBase(engine, r);
    ASSERT_TRUE(img);
    EXPECT_TRUE(contains(test::linearKeys(engine), neg + "|lin230"));
    // 230 x 153 decoded; half of each side kept, whole pixels rounded down.
    EXPECT_EQ(img->width(), 115);
    EXPECT_EQ(img->height(), 76);
}

TEST_F(PreviewBaseTest, QuarterTurnsAreTakenModuloFourUnderTheirOwnKeys) {
    for (const char* stock : {"generic", "portra400"}) {
        // Turns of 1 and 5 give identical pixels yet are cached apart, since the key keeps the raw
        // integer.
        PreviewRequest one = request(stock), five = request(stock), none = request(stock);
        one.rotate90 = 1;
        five.rotate90 = 5;
        const auto a = previewBase(engine, one), b = previewBase(engine, five), flat = previewBase(engine, none);
        ASSERT_TRUE(a && b && flat);
        // A quarter turn swaps the sides of the unturned preview.
        EXPECT_EQ(a->width(), flat->height());
        EXPECT_EQ(test::maxDiff(*a, *b), 0.0f) << stock;
        const auto keys = test::previewKeys(engine);
        EXPECT_TRUE(contains(keys, neg + "|" + stock + "|true|full|r1||b200"));
        EXPECT_TRUE(contains(keys, neg + "|" + stock + "|true|full|r5||b200"));
    }
}

TEST_F(PreviewBaseTest, ClassicFrameTurnsWithThePicture) {
    // Left half: the wedge negative; right half: much denser film. The frame
    // selects the left half of the unturned negative.
    imaging::Image img = test::makeWedgeNegative(400, 300);
    // Scaling the right half's values by 0.05 makes that film far denser than the wedge on the
    // left.
    for (int y = 0; y < 300; ++y)
        for (int x = 200; x < 400; ++x)
            for (int c = 0; c < 3; ++c) img.pixel(x, y)[c] *= 0.05f;
    const auto path = test::writeTiff(dir / "half.tif", img, {.bits = 16}).string();
    // Normalized x, y, width, height: the left half of the negative as stored.
    const NormRect frame{0, 0, 0.5, 1};
    PreviewRequest flat;
    flat.path = path;
    flat.filmStock = "portra400";
    flat.baseMaxDim = 300;
    flat.convFrame = frame;
    PreviewRequest turned = flat;
    turned.rotate90 = 1;
    // The turned request must measure the same film region, so the two results differ only by the
    // turn.
    const auto a = previewBase(engine, flat);
    const auto b = previewBase(engine, turned);
    ASSERT_TRUE(a && b);
    // Turning the flat result by one step lines it up with the turned one for comparison.
    const imaging::Image aTurned = imaging::rotate90Steps(*a, 1);
    ASSERT_EQ(aTurned.width(), b->width());
    EXPECT_LT(test::meanDiff(aTurned, *b), 0.01f);

    // The unturned frame on the turned picture measures another region.
    const auto negTurned = imaging::rotate90Steps(*imaging::decodeImage(path, {.maxDim = 345}), 1);
    const auto wrong = classic::invertNegative(engine, negTurned, "portra400", std::nullopt, frame);
    EXPECT_GT(test::meanDiff(wrong, *b), 0.03f);
}

TEST_F(PreviewBaseTest, PositiveIsUprightByItsTagBeforeItsTurns) {
    // Left half red, right half blue; tag 6 shows it turned clockwise (red
    // on top), one more turn puts red on the right.
    imaging::Image img = imaging::Image::filled(64, 32, 0, 0, 1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) img.pixel(x, y)[0] = 1, img.pixel(x, y)[2] = 0;
    // The orientation tag is written into the JPEG so the decoder must apply it before the
    // requested turn.
    const auto path = test::writeJpeg(dir / "pos.jpg", img, {.quality = 95, .exifOrientation = 6}).string();
    PreviewRequest r;
    r.path = path;
    r.filmStock = "generic";
    r.isNegative = false;
    r.rotate90 = 1;
    const auto out = previewBase(engine, r);
    ASSERT_TRUE(out);
    // Tag 6 and one more turn make two quarter turns, so the 64 x 32 sides come back unchanged.
    ASSERT_EQ(out->width(), 64);
    ASSERT_EQ(out->height(), 32);
    // Sampled near each end of the middle row: red at x 60, blue at x 4.
    EXPECT_GT(out->pixel(60, 16)[0], 0.8f);
    EXPECT_LT(out->pixel(60, 16)[2], 0.2f);
    EXPECT_GT(out->pixel(4, 16)[2], 0.8f);
}

TEST_F(PreviewBaseTest, FrozenAnalysisOutlivesClear) {
    ASSERT_TRUE(previewBase(engine, request("generic")));
    const auto own = engine.cachedDensityAnalysis(neg, std::nullopt);
    ASSERT_TRUE(own);
    DensityAnalysis frozen = *own;
    // Moves the black point 30% of the way toward the white point, so a preview using it differs
    // clearly from one using the measured analysis.
    frozen.bp += 0.3 * (frozen.wp - frozen.bp);
    // The frozen analysis is kept apart from the cached one and survives clears until it is
    // dropped.
    engine.storeFrozenDensityAnalysis(frozen, neg);
    engine.clearPreviewCache();
    const auto withFrozen = previewBase(engine, request("generic"));
    engine.clearPreviewCache();
    const auto stillFrozen = previewBase(engine, request("generic"));
    engine.dropFrozenDensityAnalysis(neg);
    engine.clearPreviewCache();
    const auto recomputed = previewBase(engine, request("generic"));
    ASSERT_TRUE(withFrozen && stillFrozen && recomputed);
    EXPECT_EQ(test::maxDiff(*withFrozen, *stillFrozen), 0.0f);
    EXPECT_GT(test::maxDiff(*withFrozen, *recomputed), 0.05f);
    // The measured analysis in the cache was never replaced by the frozen one.
    EXPECT_EQ(engine.cachedDensityAnalysis(neg, std::nullopt), own);
}

TEST_F(PreviewBaseTest, FailuresGiveNothingAndCacheNothing) {
    const auto tiny = test::writeNegativeTiff(dir, "tiny.tif", 16, 40).string();
    struct Case {
        std::string path;
        std::string stock;
        double base;
    };
    // Missing files on both routes, a file too small for the linear route, and bases that are
    // zero, negative, infinite or NaN.
    const Case cases[] = {
        {(dir / "missing.tif").string(), "generic", 200},
        {(dir / "missing.tif").string(), "portra400", 200},
        {tiny, "generic", 200},  // a side of 16 pixels cannot be rendered linear
        {neg, "generic", 0},
        {neg, "generic", -5},
        {neg, "generic", std::numeric_limits<double>::infinity()},
        {neg, "generic", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        PreviewRequest r = request(c.stock, c.base);
        r.path = c.path;
        // Each refusal returns an empty result.
        EXPECT_FALSE(previewBase(engine, r)) << c.path << " " << c.base;
    }
    // No refusal leaves a preview key behind.
    EXPECT_TRUE(test::previewKeys(engine).empty());
}

TEST_F(PreviewBaseTest, ResultIsHalfFloatAndStraightened) {
    PreviewRequest r = request("generic");
    // A full crop with a 3 degree straightening angle.
    r.crop = std::vector{0.0, 0.0, 1.0, 1.0, 3.0};
    const auto img = previewBase(engine, r);
    ASSERT_TRUE(img);
    // A 3 degree turn enlarges the canvas, and every value is a half float.
    EXPECT_GT(img->width(), 230);
    // Every seventh pixel of the middle row must survive a half-float round trip unchanged, which
    // holds when it was stored as a half.
    for (int x = 0; x < img->width(); x += 7) {
        const float v = img->pixel(x, img->height() / 2)[1];
        EXPECT_EQ(v, imaging::halfToFloat(imaging::floatToHalf(v)));
    }
}
