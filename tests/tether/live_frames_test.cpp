// The live view's pixel steps: the empty-table test, the motion measure and
// its 0.004 line, the blend, the trim on the way to bytes, and the key that
// keeps frames of different making apart.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "imaging/color/ColorSpaces.h"
#include "tests/support/live_frames.h"
#include "tether/LiveFrames.h"

using namespace orv;
using tether::LiveFrame;

namespace {

// A grey frame with a dark vertical strip at column `strip` (none below 0).
LiveFrame stripFrame(int w, int h, std::uint8_t grey, int strip = -1, int stripWidth = 16) {
    LiveFrame f{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, grey), {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = f.rgba.data() + (std::size_t(y) * w + x) * 4;
            if (strip >= 0 && x >= strip && x < strip + stripWidth) p[0] = p[1] = p[2] = 20;
            p[3] = 255;
        }
    return f;
}

}  // namespace

TEST(LiveFrames, MotionLineSitsAtFourThousandths) {
    const LiveFrame base = stripFrame(640, 426, 120, 100);
    struct Case {
        const char* what;
        LiveFrame other;
        bool still;
    };
    const Case cases[] = {
        {"the same frame", base, true},
        {"one code brighter everywhere", stripFrame(640, 426, 121, 100), true},
        {"two codes brighter everywhere", stripFrame(640, 426, 122, 100), false},
        {"the strip moved by 8 px", stripFrame(640, 426, 120, 108), false},
    };
    for (const auto& c : cases) {
        const double d = tether::lvMeanDiff(base, c.other);
        EXPECT_EQ(d < tether::kStillBelow, c.still) << c.what << " " << d;
    }
    // Two codes out of every three channels' 255 is 0.0078: just past the line.
    EXPECT_NEAR(tether::lvMeanDiff(stripFrame(640, 426, 120), stripFrame(640, 426, 122)), 2.0 / 255, 1e-6);
    // Other sizes, or a reduction under 4 px a side: as different as can be.
    EXPECT_EQ(tether::lvMeanDiff(base, stripFrame(642, 426, 120, 100)), 1.0);
    EXPECT_EQ(tether::lvMeanDiff(stripFrame(1024, 40, 9), stripFrame(1024, 40, 9)), 1.0);
}

TEST(LiveFrames, ReductionFromFloatsMatchesTheBytes) {
    // A developed frame keeps the reduction of its own values; measuring
    // from the bytes instead gives the same to rounding.
    imaging::Image developed = test::gradientImage(320, 200);
    auto a = tether::liveFrameFromDeveloped(developed, std::nullopt);
    auto b = tether::liveFrameFromDeveloped(test::solidImage(320, 200, 0.3f, 0.5f, 0.7f), std::nullopt);
    ASSERT_TRUE(a && b);
    ASSERT_FALSE(a->small.empty());
    const double withSmall = tether::lvMeanDiff(*a, *b);
    a->small = {};
    b->small = {};
    EXPECT_NEAR(withSmall, tether::lvMeanDiff(*a, *b), 0.5 / 255);
}

TEST(LiveFrames, BlendIsThePerByteMeanRoundedUp) {
    LiveFrame a{2, 1, {0, 10, 255, 255, 7, 200, 1, 255}, {}};
    LiveFrame b{2, 1, {255, 11, 255, 255, 8, 100, 0, 255}, {}};
    EXPECT_EQ(tether::blendFrames(a, b).rgba, (std::vector<std::uint8_t>{128, 11, 255, 255, 8, 150, 1, 255}));
}

TEST(LiveFrames, TrimActsOnSrgbValuesAndLeavesAlpha) {
    // Grey 0.5 is the same in Display P3 and sRGB: off + slope × v per channel.
    imaging::Image grey = test::solidImage(16, 16, 0.5f, 0.5f, 0.5f);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) grey.pixel(x, y)[3] = 0.5f;
    const tether::LiveTrim trim{{{1.2f, -0.1f}, {1.0f, 0.0f}, {0.8f, 0.18f}}};
    const auto f = tether::liveFrameFromDeveloped(grey, trim);
    ASSERT_TRUE(f);
    const std::uint8_t* p = f->rgba.data();
    // Within a code: the space conversion goes through tables.
    EXPECT_NEAR(p[0], 0.5 * 255, 1);   // 1.2 × 0.5 − 0.1
    EXPECT_NEAR(p[1], 0.5 * 255, 1);
    EXPECT_NEAR(p[2], 0.58 * 255, 1);  // 0.8 × 0.5 + 0.18
    EXPECT_EQ(p[3], 128);              // alpha as it was
    const auto plain = tether::liveFrameFromDeveloped(test::solidImage(16, 16, 0.5f, 0.5f, 0.5f), std::nullopt);
    EXPECT_EQ(plain->rgba[0], plain->rgba[2]);
}

// The bytes of a frame are its sRGB values trimmed, held to 0…1 and rounded,
// value by value, whichever way the row is walked: widths that leave every
// tail length, values below black, past white and not numbers, any alpha.
TEST(LiveFrames, BytesAreTheTrimmedHeldRoundedSrgbValues) {
    const tether::LiveTrim trim{{{1.15f, -0.05f}, {0.9f, 0.07f}, {1.0f, 0.0f}}};
    const float awkward[] = {-0.3f, 0.0f, 0.0019607f, 0.5f, 0.99f, 1.0f, 1.7f, std::nanf(""), 0.25f, 0.75f, 0.1f};
    for (int w : {1, 3, 4, 5, 7, 9, 17, 33}) {
        imaging::Image img(w, 3);
        int k = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w * 4; ++x) img.row(y)[x] = awkward[k++ % std::size(awkward)];
        imaging::Image srgb = img.clone();
        imaging::convertColor(srgb, imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded,
                              imaging::ColorSpace::SRGB, imaging::Encoding::Encoded);
        const auto f = tether::liveFrameFromDeveloped(img.clone(), trim);
        ASSERT_TRUE(f);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w * 4; ++x) {
                const int c = x % 4;
                const float slope = c < 3 ? trim[std::size_t(c)].first : 1.0f;
                const float off = c < 3 ? trim[std::size_t(c)].second : 0.0f;
                float v = off + slope * srgb.row(y)[x];
                v = v > 0.0f ? v : 0.0f;
                v = v < 1.0f ? v : 1.0f;
                ASSERT_EQ(int(f->rgba[std::size_t(y) * w * 4 + x]), int(std::uint8_t(v * 255.0f + 0.5f)))
                    << "width " << w << " row " << y << " value " << x;
            }
    }
}

// A frame whose rows its maker hands over as it finishes them (the edit
// pipeline's last pass) holds the bytes of the whole-picture path; a maker
// that answers a picture of another size gives no frame.
TEST(LiveFrames, RowsHandedOverByTheirMaker) {
    const tether::LiveTrim trim{{{1.1f, -0.02f}, {1.0f, 0.0f}, {0.95f, 0.03f}}};
    const imaging::Image srgb = test::gradientImage(37, 23);
    const auto whole = tether::liveFrameFromSrgb(srgb.clone(), trim);
    ASSERT_TRUE(whole);
    struct Case {
        const char* what;
        int w, h;
        bool frame;
    } cases[] = {
        {"the same size", 37, 23, true},
        {"a row short", 37, 22, false},
        {"wider", 38, 23, false},
    };
    for (const Case& c : cases) {
        const auto f = tether::liveFrameFromRows(c.w, c.h, trim, [&](const adjust::RowFn& row) {
            imaging::Image img = srgb.clone();
            for (int y = 0; y < img.height(); ++y) row(img.row(y), img.width(), y, img.height());
            return img;
        });
        ASSERT_EQ(f.has_value(), c.frame) << c.what;
        if (!f) continue;
        EXPECT_EQ(f->rgba, whole->rgba);
        EXPECT_EQ(f->small.width(), whole->small.width());
    }
    EXPECT_FALSE(tether::liveFrameFromRows(0, 5, trim, [](const adjust::RowFn&) { return imaging::Image(); }));
}

TEST(LiveFrames, EmptyTableIsBrightAndEven) {
    // Linear values: 0.6 linear is about 0.8 in sRGB.
    struct Case {
        const char* what;
        imaging::Image img;
        bool empty;
    };
    const Case cases[] = {
        {"bright even table", test::solidImage(300, 200, 0.9f, 0.9f, 0.9f), true},
        {"table with film", test::wedgeOnTable(300, 200), false},
        {"film only", test::wedgeOnTable(300, 200, -1), false},
        {"dim even table", test::solidImage(300, 200, 0.2f, 0.2f, 0.2f), false},
        {"too small", test::solidImage(8, 200, 0.9f, 0.9f, 0.9f), false},
        {"small but enough", test::solidImage(9, 9, 0.9f, 0.9f, 0.9f), true},
    };
    for (const auto& c : cases) EXPECT_EQ(tether::lvEscenaVacia(c.img), c.empty) << c.what;
}

TEST(LiveFrames, KeyChangesWithEveryIngredient) {
    adjust::EditParams edits{{"exposure", 0.5}, {"contrast", 10}};
    engine::DensityConvParams conv;
    const std::string key = tether::liveSettingsKey(edits, conv, false, false);
    EXPECT_EQ(key.rfind("contrast=10.0,exposure=0.5|", 0), 0u) << key;
    EXPECT_EQ(tether::liveSettingsKey(edits, conv, false, false), key);
    auto moreEdits = edits;
    moreEdits["exposure"] = 0.6;
    auto otherConv = conv;
    otherConv.bnFiltro = 2;
    for (const std::string& other :
         {tether::liveSettingsKey(moreEdits, conv, false, false), tether::liveSettingsKey(edits, otherConv, false, false),
          tether::liveSettingsKey(edits, conv, true, false), tether::liveSettingsKey(edits, conv, false, true)})
        EXPECT_NE(other, key);
}
