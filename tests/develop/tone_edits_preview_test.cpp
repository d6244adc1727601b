// Curves, HSL and masks as a photographer sees them: a fast preview of a
// 16-bit sRGB chart rendered to a PNG file, read back in 8 bits.
#include <gtest/gtest.h>

#include <cmath>

#include "adjust/tone/HighlightRecovery.h"
#include "develop/FastPreview.h"
#include "develop/PreviewFiles.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "tests/develop/develop_fixtures.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;

namespace {

using namespace orv;
using namespace orv::develop;

// Four columns: pure red, grey 128, pure blue, grey 128 again (the masks'
// canvas); rows alike.
imaging::Image chart() {
    // Each of the four colour columns is 50 pixels wide: red is x 0–49, grey is 50–99, blue is
    // 100–149 and grey again is 150–199. Alpha is set to 1 throughout.
    imaging::Image im(200, 100);
    // 128/255 is about 0.502, so level() reads it back as exactly 128 after the 8-bit round trip.
    const float g = 128.0f / 255;
    const float cols[4][3] = {{1, 0, 0}, {g, g, g}, {0, 0, 1}, {g, g, g}};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            float* p = im.pixel(x, y);
            const float* c = cols[std::min(x / 50, 3)];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 1;
        }
    return im;
}

// Gives the HSV hue in degrees from the largest and smallest channel. For example, (1, 0, 0) gives
// 0 and (1, 0.5, 0) gives 60 × 0.5 = 30. A grey, where max equals min, gives 0.
double hueDeg(const float* p) {
    const double r = p[0], g = p[1], b = p[2];
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    if (d <= 0) return 0;
    double h = r == mx ? 60 * std::fmod((g - b) / d, 6.0) : g == mx ? 60 * ((b - r) / d + 2) : 60 * ((r - g) / d + 4);
    // std::fmod keeps the sign of its argument, so red with b > g comes out negative and is
    // wrapped into 0..360.
    return h < 0 ? h + 360 : h;
}

// Maps 0..1 to an 8-bit code with rounding, matching the 8-bit PNG the preview is read back from.
int level(float v) { return int(std::lround(v * 255)); }

class ToneEditsPreview : public ::testing::Test {
protected:
    // Renders the fixed chart with the given edits and decodes the PNG the reply names. On any
    // failure it records a test failure and returns an empty image, so callers stop at
    // ASSERT_FALSE(empty()).
    imaging::Image render(const adjust::EditParams& params) {
        FastPreviewRequest r;
        r.path = chart_.string();
        r.params = params;
        r.draft = false;
        // The tests index pixels by chart coordinates, so the box is set far above 200×100.
        r.maxW = r.maxH = 4000;
        FastPreviewPlaces places{&previas_, home_.dir("thumbs")};
        const auto reply = test::replyObject(renderFastPreview(engine_, r, places));
        EXPECT_TRUE(reply.contains("preview")) << boost::json::serialize(reply);
        if (!reply.contains("preview")) return {};
        auto img = imaging::decodeImage(test::pathOfURL(std::string(reply.at("preview").as_string())));
        EXPECT_TRUE(img);
        return img ? *img : imaging::Image();
    }

    test::TempHome home_;
    // Members are initialised in declaration order, so home_ exists before chart_ and previas_ ask
    // it for their folders.
    fs::path chart_ = test::writeTiff(home_.dir("fotos") / "chart.tif", chart(), test::TiffFixture{});
    PreviewFileStore previas_{home_.dir("previas")};
    engine::ImageProcessor engine_;
};

TEST_F(ToneEditsPreview, HslAndCurvesOnTheChart) {
    auto plain = render({});
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(level(plain.pixel(75, 50)[0]), 128);

    // Shifts the red hue by the full step. Red should land near 30° (orange), while grey (x 75)
    // and blue (x 125) must match the plain render code for code.
    auto hsl = render({{"hsl_red_h", 1}});
    ASSERT_FALSE(hsl.empty());
    EXPECT_NEAR(hueDeg(hsl.pixel(25, 50)), 30, 3) << "red turns orange";
    for (int x : {75, 125})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(level(hsl.pixel(x, 50)[c]), level(plain.pixel(x, 50)[c])) << x;

    // A master curve value of 0.7 lifts grey 128 to about 179.
    auto master = render({{"cm2y", 0.7}});
    EXPECT_NEAR(level(master.pixel(75, 50)[0]), 179, 2);

    // A red-only curve raises only the red channel of the grey column; green and blue stay at 128.
    auto reds = render({{"cr2y", 0.8}});
    EXPECT_GT(level(reds.pixel(75, 50)[0]), 190);
    EXPECT_EQ(level(reds.pixel(75, 50)[1]), 128);
    EXPECT_EQ(level(reds.pixel(75, 50)[2]), 128);
}

TEST_F(ToneEditsPreview, MasksBrightenTheirArea) {
    // A radial mask with +2 exposure lifts green near the chart's centre from 128 to over 200. A
    // corner pixel outside the radius is untouched.
    auto radial = render({{"maskCount", 1}, {"mask0exposure", 2}, {"mask0rx", 0.1}});
    ASSERT_FALSE(radial.empty());
    EXPECT_GT(level(radial.pixel(95, 50)[1]), 200) << "centre";
    EXPECT_EQ(level(radial.pixel(175, 2)[1]), 128) << "corner";

    // Mask type 1 is linear. It brightens the top edge fully and fades to at most 3 codes above
    // 128 at the bottom edge.
    auto linear = render({{"maskCount", 1}, {"mask0exposure", 2}, {"mask0type", 1}});
    EXPECT_GT(level(linear.pixel(175, 0)[1]), 200) << "top edge";
    EXPECT_LE(level(linear.pixel(175, 99)[1]), 131) << "bottom edge";
}

}  // namespace

namespace {

TEST(AltasAuxFromFile, BakedAndKeptUpTo4096Only) {
    test::TempHome home;
    const fs::path neg = test::writeNegative(home.dir("fotos") / "neg.tif");
    engine::ImageProcessor engine;
    // Asked at 300×200, the result must come back at exactly that size with opaque alpha.
    auto aux = adjust::altasAux(engine, neg.string(), "generic", true, std::nullopt, 1, 300, 200);
    ASSERT_TRUE(aux);
    EXPECT_EQ(aux->width(), 300);
    EXPECT_EQ(aux->height(), 200);
    float lo = 1, hi = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            lo = std::min(lo, aux->pixel(x, y)[1]);
            hi = std::max(hi, aux->pixel(x, y)[1]);
            ASSERT_EQ(aux->pixel(x, y)[3], 1.0f);
        }
    // The table values lie in 0..1; the Lanczos resampling may ring a little.
    EXPECT_GE(lo, -0.01f);
    EXPECT_LE(hi, 1.01f);
    EXPECT_GT(hi - lo, 0.1f) << "the wedge's steps survive";
    // The cache key is rebuilt from the same arguments and the conversion's own cache key, so the
    // lookup finds the entry that altasAux stored.
    const std::string key = adjust::altasAuxKey(neg.string(), "generic", engine.convParams(neg.string()).cacheKey(), 1,
                                                std::nullopt, 300, 200);
    EXPECT_TRUE(engine.withAdjustCaches([&](engine::AdjustCaches& c) { return c.altasAuxCache.contains(key); }));

    // At 4097 pixels wide, one past 4096, the result is still returned but the cache must not keep
    // it.
    auto big = adjust::altasAux(engine, neg.string(), "generic", true, std::nullopt, 0, 4097, 8);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width(), 4097);
    const std::string bigKey =
        adjust::altasAuxKey(neg.string(), "generic", engine.convParams(neg.string()).cacheKey(), 0, std::nullopt, 4097, 8);
    EXPECT_FALSE(engine.withAdjustCaches([&](engine::AdjustCaches& c) { return c.altasAuxCache.contains(bigKey); }));
}

}  // namespace
