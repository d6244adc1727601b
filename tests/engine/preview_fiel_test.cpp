// Faithful previews: modes, the uncropped cache, and what is cut from it.
#include <gtest/gtest.h>

#include "engine/ImageProcessor.h"
#include "engine/density/Convert.h"
#include "engine/preview/Faithful.h"
#include "engine/preview/PreviewBase.h"
#include "imaging/Render.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"
#include "tests/engine/preview_fixtures.h"
#include "tests/support/TempHome.h"

using namespace orv;
using namespace orv::engine;
using orv::test::WorkCount;

namespace {

// Each test writes a 900 x 600 negative; fiel calls previewBaseFiel with a generic negative, no
// crop, no turn and a base of 300 unless told otherwise.
class FaithfulTest : public test::PreviewFileTest {
protected:
    std::string neg = test::writeNegativeTiff(dir, "neg.tif", 900, 600).string();

    FielPreview fiel(int mode, std::optional<std::vector<double>> crop = std::nullopt, double base = 300,
                     const std::string& stock = "generic", bool negative = true, int rotate90 = 0) {
        return previewBaseFiel(engine, neg, stock, negative, crop, rotate90, base, mode);
    }
    // True when the preview, faithful, native-size and fielEnCurso caches are all empty.
    bool cachesUntouched() {
        return engine.withRenderCaches([](RenderCaches& c) {
            return c.preview.empty() && c.fiel.empty() && c.nativeSize.empty() && c.fielEnCurso.empty();
        });
    }
};

}  // namespace

TEST_F(FaithfulTest, RefusedRequestsTouchNothing) {
    struct Case {
        int mode;
        const char* stock;
        bool negative;
        double base;
    };
    // Modes 0 and -1, portra400 in modes 1 and 2, the capitalised "Generic", positives in modes 2
    // and 3, and an infinite base are each refused.
    const Case cases[] = {
        {0, "generic", true, 300},   {-1, "generic", true, 300},  {1, "portra400", true, 300},
        {2, "portra400", true, 300}, {2, "Generic", true, 300},   {2, "generic", false, 300},
        {3, "generic", false, 300},  {2, "generic", true, std::numeric_limits<double>::infinity()},
    };
    WorkCount work;
    for (const auto& c : cases) {
        const auto r = fiel(c.mode, std::nullopt, c.base, c.stock, c.negative);
        EXPECT_FALSE(r.img) << c.mode << " " << c.stock;
        EXPECT_FALSE(r.fiel);
    }
    // Syncing an empty task through the queue lets any background build finish before the caches
    // and the build count are checked.
    engine.fielQueue().sync([] {});
    EXPECT_TRUE(cachesUntouched());
    EXPECT_EQ(work.builds(), 0u);
}

TEST_F(FaithfulTest, BuildsOnceAndCutsEveryCropFromTheUncroppedPositive) {
    WorkCount work;
    EXPECT_FALSE(fiel(3).img);  // caches only: nothing yet, nothing started
    engine.fielQueue().sync([] {});
    EXPECT_EQ(work.builds(), 0u);

    // Mode 2 builds and waits; with a base of 0 the result is the whole positive, compared below
    // with the native one.
    const auto whole = fiel(2, std::nullopt, 0);
    ASSERT_TRUE(whole.img);
    EXPECT_TRUE(whole.fiel);
    // The file's own long side is below 4096: the working side is 900 and the
    // positive is the export's conversion, frozen.
    const auto native = nativePositive(engine, neg, "generic");
    ASSERT_TRUE(native);
    EXPECT_EQ(test::maxDiff(*whole.img, *imaging::bakeRGBAh(*native)), 0.0f);
    // The faithful key ends with the working side, L900.
    EXPECT_EQ(test::fielKeys(engine), std::vector<std::string>{neg + "|generic|r0||L900"});

    const std::vector<double> crop{0.25, 0.25, 0.5, 0.5};
    // Mode 3 now finds the positive cached and cuts the crop from it.
    const auto cropped = fiel(3, crop, 200);
    ASSERT_TRUE(cropped.img);
    EXPECT_EQ(cropped.img->width(), 200);
    // Half of 900 x 600 is 450 x 300, resampled to 200 wide and 133 high, so the expected image is
    // cut and scaled from the whole positive the same way.
    const auto expected = imaging::bakeRGBAh(imaging::lanczos(imaging::cropNormalized(*whole.img, crop), 200, 133));
    EXPECT_EQ(test::maxDiff(*cropped.img, *expected), 0.0f);

    // Mode 1 with the same crop and base hits the stored cut preview; only one build has run in
    // the whole test.
    const auto again = fiel(1, crop, 200);
    ASSERT_TRUE(again.img);
    EXPECT_TRUE(again.img->sharesPixelsWith(*cropped.img));
    EXPECT_EQ(work.builds(), 1u);
    const std::string fk = neg + "|generic|r0||L900";
    const auto keys = test::previewKeys(engine);
    // Cut previews go into the preview cache under the faithful key plus crop, size and a fiel
    // tag.
    EXPECT_EQ(keys.back(), fk + "|c0.2500,0.2500,0.5000,0.5000|d200|fiel");
}

TEST_F(FaithfulTest, ModeOneBuildsInTheBackgroundAndNeverWaits) {
    WorkCount work;
    const auto first = fiel(1);
    EXPECT_FALSE(first.img);  // size unknown: a background build starts
    engine.fielQueue().sync([] {});
    EXPECT_EQ(work.builds(), 1u);
    const auto second = fiel(1);
    ASSERT_TRUE(second.img);
    EXPECT_TRUE(second.fiel);
    // With the positive ready, mode 1 returns the cut at the base of 300 without another build.
    EXPECT_EQ(second.img->width(), 300);
    EXPECT_EQ(work.builds(), 1u);
}

TEST_F(FaithfulTest, QuarterTurnsKeepTheirIntegerInTheKey) {
    const auto turned = fiel(2, std::nullopt, 0, "generic", true, 5);
    ASSERT_TRUE(turned.img);
    // Five quarter turns act as one, so the 900 x 600 file comes out 600 wide, yet the key keeps
    // r5.
    EXPECT_EQ(turned.img->width(), 600);
    EXPECT_EQ(test::fielKeys(engine), std::vector<std::string>{neg + "|generic|r5||L900"});
}

TEST_F(FaithfulTest, SettingsAndClearsRetireTheUncroppedPositive) {
    WorkCount work;
    ASSERT_TRUE(fiel(2).img);
    DensityConvParams p;
    p.exposure = 25;
    engine.setConvParams(neg, p);  // a new key: the old positive is not found
    ASSERT_TRUE(fiel(2).img);
    // The changed settings give a new key, so a second build runs.
    EXPECT_EQ(work.builds(), 2u);
    EXPECT_EQ(test::fielKeys(engine).back(), neg + "|generic|r0|" + p.cacheKey() + "|L900");
    engine.clearPreviewCache();
    // Clearing the preview caches also empties the faithful cache, forcing a third build.
    EXPECT_TRUE(test::fielKeys(engine).empty());
    ASSERT_TRUE(fiel(2).img);
    EXPECT_EQ(work.builds(), 3u);
}
