// Cache keys and the sizes derived from a preview request.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "engine/ImageProcessor.h"
#include "engine/preview/PreviewKeys.h"
#include "imaging/geometry/Geometry.h"

using namespace orv::engine;

namespace {

using Crop = std::optional<std::vector<double>>;
// Hands a test crop to cropSpan, the form the key functions take.
auto spanOf(const Crop& c) { return cropSpan(c); }

// Settings that differ from the default only in exposure.
DensityConvParams exposure(double v) {
    DensityConvParams p;
    p.exposure = v;
    return p;
}

}  // namespace

TEST(PreviewKeys, PreviewKeyIsExact) {
    const NormRect frame{0.1, 0.2, 0.5, 0.6};
    struct Case {
        const char* stock;
        bool negative;
        Crop crop;
        int rotate90;
        std::optional<NormRect> frame;
        double base;
        const char* expected;
    };
    // Crops print with four decimals, frames with three, turns as the raw integer, and the base is
    // truncated; a base of 4095 or more leaves the key ending in a bare bar with no size suffix.
    const Case cases[] = {
        {"generic", true, std::vector{0.25, 0.25, 0.5, 0.5}, 5, frame, 1600,
         "/r/a.tif|generic|true|0.2500,0.2500,0.5000,0.5000|r5|f0.100,0.200,0.500,0.600|b1600"},
        {"portra400", true, std::nullopt, -1, std::nullopt, 4096, "/r/a.tif|portra400|true|full|r-1|"},
        {"x", false, std::vector{0.0, 0.0, 1.0, 1.0, -2.5}, 0, std::nullopt, 4094.9,
         "/r/a.tif|x|false|0.0000,0.0000,1.0000,1.0000,-2.5000|r0||b4094"},
        {"generic", true, std::nullopt, 0, std::nullopt, 4095, "/r/a.tif|generic|true|full|r0|"},
        {"generic", true, std::nullopt, 0, std::nullopt, 999.99, "/r/a.tif|generic|true|full|r0||b999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(previewKey("/r/a.tif", c.stock, c.negative, spanOf(c.crop), c.rotate90, c.frame,
                             DensityConvParams::neutral, c.base),
                  c.expected);

    // Settings sit between the frame key and the size suffix.
    const DensityConvParams p = exposure(12);
    // Non-neutral settings text starts with its own bar, so it follows the bar after the frame
    // field and precedes the size suffix.
    ASSERT_TRUE(p.cacheKey().starts_with("|cp"));
    EXPECT_EQ(previewKey("/p", "generic", true, std::nullopt, 0, std::nullopt, p, 800),
              "/p|generic|true|full|r0|" + p.cacheKey() + "|b800");
}

TEST(PreviewKeys, OtherKeysAreExact) {
    const NormRect frame{0.1, 0.2, 0.5, 0.6};
    // The linear key truncates the decode size: 4095.7 gives lin4095.
    EXPECT_EQ(linearPixKey("/p", 2300), "/p|lin2300");
    EXPECT_EQ(linearPixKey("/p", 4095.7), "/p|lin4095");
    // Classic keys carry the turn as given and the frame at three decimals, empty when there is
    // none.
    EXPECT_EQ(classicInversionKey("/p", "portra400", -1, std::nullopt), "/p|portra400|r-1|");
    EXPECT_EQ(classicInversionKey("/p", "hp5", 2, frame), "/p|hp5|r2|f0.100,0.200,0.500,0.600");
    const std::string fk = fielKey("/p", "generic", 1, frame, DensityConvParams::neutral, 6000);
    EXPECT_EQ(fk, "/p|generic|r1|f0.100,0.200,0.500,0.600|L6000");
    const DensityConvParams p = exposure(-30);
    EXPECT_EQ(fielKey("/p", "bw", 0, std::nullopt, p, 4096), "/p|bw|r0|" + p.cacheKey() + "|L4096");
    const Crop crop = std::vector{0.25, 0.25, 0.5, 0.5};
    // A cut preview key appends the crop at four decimals, the truncated size and a fiel tag; no
    // crop prints as cfull.
    EXPECT_EQ(fielPreviewKey(fk, spanOf(crop), 1600.7), fk + "|c0.2500,0.2500,0.5000,0.5000|d1600|fiel");
    EXPECT_EQ(fielPreviewKey(fk, std::nullopt, 0), fk + "|cfull|d0|fiel");
}

TEST(PreviewKeys, ExactTextSeparatesWhatKeysRound) {
    const Crop a = std::vector{0.25, 0.25, 0.5, 0.5};
    const Crop b = std::vector{0.25001, 0.25, 0.5, 0.5};
    // The key's crop text rounds 0.25001 to 0.2500, so both crops share that text; exactText keeps
    // the difference, and also separates exposures 10.2 and 10.2000001.
    EXPECT_EQ(previewCropText(spanOf(a)), previewCropText(spanOf(b)));
    EXPECT_NE(exactText(spanOf(a), std::nullopt, DensityConvParams::neutral, 1600),
              exactText(spanOf(b), std::nullopt, DensityConvParams::neutral, 1600));
    EXPECT_NE(exactText(std::nullopt, std::nullopt, exposure(10.2), 1600),
              exactText(std::nullopt, std::nullopt, exposure(10.2000001), 1600));
}

TEST(PreviewKeys, DecodeSize) {
    struct Case {
        double base;
        Crop crop;
        double expected;
    };
    // The decode side is 1.15 x base, enlarged by the share a valid crop keeps and capped at 4096,
    // while a base of 4095 or more is returned as it is: 1000 with half of each side kept gives
    // 1150 / 0.5 = 2300, and 4094 gives 4708.1, capped to 4096.
    const Case cases[] = {
        {1000, std::vector{0.25, 0.25, 0.5, 0.5}, 2300},
        {1000, std::vector{0.0, 0.0, 1.0, 1.0}, 1150},
        {1000, std::vector{0.1, 0.1, 0.005, 0.5}, 1150},   // ignored crop does not enlarge
        {1000, std::vector{0.1, 0.1}, 1150},                // too few numbers
        {1600, std::nullopt, 1840},
        {3000, std::vector{0.0, 0.0, 0.5, 0.8}, 4096},      // capped
        {4096, std::vector{0.0, 0.0, 0.5, 0.5}, 4096},      // as it is from 4095 on
        {5000, std::nullopt, 5000},
        {4094, std::nullopt, 4096},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(previewDecodeSize(c.base, spanOf(c.crop)), c.expected) << c.base;
}

TEST(PreviewKeys, FaithfulWorkingSide) {
    struct Case {
        int w, h;
        Crop crop;
        int rotate90;
        int expected;
    };
    // The working side is the target divided by the crop's kept share g, capped by the file's long
    // side and by 6144: for 8000 x 5000 unturned, g = 0.9 gives 4096 / 0.9 = 4551.1, returned as
    // 4552.
    const Case cases[] = {
        {6000, 4000, std::nullopt, 0, 4096},
        {6000, 4000, std::vector{0.25, 0.25, 0.5, 0.5}, 0, 6000},   // g = 0.5: min(8192, 6000, 6144)
        {6000, 4000, std::vector{0.0, 0.0, 0.01, 0.5}, 0, 4096},    // w of 0.01 is no crop
        {8000, 6000, std::vector{0.0, 0.0, 0.5, 0.5}, 0, 6144},     // capped at 6144
        {2000, 1000, std::nullopt, 0, 2000},                        // the file's own side
        // Odd turns swap the sides before the crop share: turned, the crop
        // keeps max(0.9 * 5000, 0.5 * 8000) / 8000 = 0.5625; unturned 0.9.
        {8000, 5000, std::vector{0.0, 0.0, 0.9, 0.5}, 1, 6144},
        {8000, 5000, std::vector{0.0, 0.0, 0.9, 0.5}, 0, 4552},
        {6000, 4000, std::vector{0.0, 0.0, 0.001, 0.001}, 0, 4096},
        {6000, 4000, std::vector{0.0, 0.0, 0.011, 0.011}, 0, 6000}, // g held at 0.02
    };
    for (const auto& c : cases)
        EXPECT_EQ(fielLuForSize(c.w, c.h, spanOf(c.crop), c.rotate90, 4096), c.expected) << c.w << "x" << c.h;
}

TEST(PreviewKeys, TurnedFrameCoversTheSamePixels) {
    const NormRect f{0.1, 0.2, 0.3, 0.4};
    struct Case {
        int turns;
        NormRect expected;
    };
    // One turn maps the frame to x = 1 - y - h, y = x, with the sides swapped, giving {0.4, 0.1,
    // 0.4, 0.3}; -1 acts as 3 and 5 as 1.
    const Case cases[] = {
        {0, {0.1, 0.2, 0.3, 0.4}}, {1, {0.4, 0.1, 0.4, 0.3}}, {2, {0.6, 0.4, 0.3, 0.4}},
        {3, {0.2, 0.6, 0.4, 0.3}}, {-1, {0.2, 0.6, 0.4, 0.3}}, {5, {0.4, 0.1, 0.4, 0.3}},
    };
    for (const auto& c : cases) {
        const auto t = turnFrame(f, c.turns);
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->x, c.expected.x, 1e-12) << c.turns;
        EXPECT_NEAR(t->y, c.expected.y, 1e-12) << c.turns;
        EXPECT_NEAR(t->w, c.expected.w, 1e-12) << c.turns;
        EXPECT_NEAR(t->h, c.expected.h, 1e-12) << c.turns;
    }
    // Without a frame there is nothing to turn.
    EXPECT_FALSE(turnFrame(std::nullopt, 1));

    // The pixel at the frame's centre is the same picture pixel after the turn.
    orv::imaging::Image img = orv::imaging::Image::zeros(100, 50);
    // The frame's centre falls at pixel (25, 20) of the 100 x 50 image.
    const int cx = int((f.x + f.w / 2) * 100), cy = int((f.y + f.h / 2) * 50);
    img.pixel(cx, cy)[0] = 1;
    for (int turns = 1; turns < 4; ++turns) {
        const auto turned = orv::imaging::rotate90Steps(img, turns);
        const auto t = *turnFrame(f, turns);
        const int tx = int((t.x + t.w / 2) * turned.width()), ty = int((t.y + t.h / 2) * turned.height());
        float found = 0;
        // A 3 x 3 search around the turned centre absorbs the truncation of the centre to whole
        // pixels.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) found = std::max(found, turned.pixel(tx + dx, ty + dy)[0]);
        EXPECT_EQ(found, 1.0f) << turns;
    }
}
