// The automatic frame tool: level angle rules, bias, inset fallback, what is
// stored and answered, and the crop text in any locale.
#include <clocale>
#include <cmath>
#include <numbers>

#include "develop/AutoFrame.h"
#include "tests/develop/auto_tools_fixtures.h"

using namespace orv;
using namespace orv::develop;
using test::parsed;

namespace {

// Horizon angles are given in radians (degrees times kDeg), while levelFromHorizon answers in
// degrees rounded to two places, so 2.346 degrees comes back as 2.35.
constexpr double kDeg = std::numbers::pi / 180;

// Traced through the cases: no horizon gives 0; 0.25 and 7 degrees give 0 while 0.3 and 6 pass, so
// both bounds of the kept range are inclusive; a confidence of 0.4 gives 0 while 0.41 passes; and
// 90 degrees gives 0.
TEST(AutoFrameRules, LevelFromHorizon) {
    struct Case {
        std::optional<platform::Horizon> h;
        double want;
    } cases[] = {
        {std::nullopt, 0},
        {platform::Horizon{2.346 * kDeg, 0.9f}, 2.35},
        {platform::Horizon{-2.346 * kDeg, 0.9f}, -2.35},
        {platform::Horizon{0.25 * kDeg, 0.9f}, 0},
        {platform::Horizon{7 * kDeg, 0.9f}, 0},
        {platform::Horizon{2 * kDeg, 0.4f}, 0},  // exactly 0.4 fails
        {platform::Horizon{2 * kDeg, 0.41f}, 2},
        {platform::Horizon{0.3 * kDeg, 0.9f}, 0.3},
        {platform::Horizon{6 * kDeg, 0.9f}, 6},
        {platform::Horizon{90 * kDeg, 1.0f}, 0},  // a vertical line is no horizon
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(levelFromHorizon(c.h), c.want);
}

// The bias is added to the level and the sum rounded to two places, with halves going away from
// zero: 1.0 + 0.125 = 1.125 gives 1.13, and 2.354 gives 2.35. The result is held to ±45, and a NaN
// or infinite bias leaves the level as it was.
TEST(AutoFrameRules, BiasIsRoundedAndHeldToCropLimits) {
    EXPECT_DOUBLE_EQ(levelWithBias(0, 1.5), 1.5);
    EXPECT_DOUBLE_EQ(levelWithBias(2.35, 0.004), 2.35);
    EXPECT_DOUBLE_EQ(levelWithBias(1.0, 0.125), 1.13);  // halves away from zero
    EXPECT_DOUBLE_EQ(levelWithBias(0, 60), 45);
    EXPECT_DOUBLE_EQ(levelWithBias(0, -60), -45);
    EXPECT_DOUBLE_EQ(levelWithBias(2, NAN), 2);
    EXPECT_DOUBLE_EQ(levelWithBias(2, INFINITY), 2);
    // The inset at the limit still leaves a positive rectangle.
    const auto inset = insetCrop(45);
    EXPECT_GT(inset[2], 0);
    EXPECT_LT(inset[0], 0.5);
}

// cropText writes four decimals with a point, even under a locale whose own decimal mark is a
// comma; 0.94296 prints as 0.9430.
TEST(AutoFrameRules, CropTextIsTheSameInEveryLocale) {
    const CropList crop{0.088, 0.0285, 0.9430, 0.94296, -2};
    const std::string want = "[0.0880,0.0285,0.9430,0.9430,-2.0000]";
    EXPECT_EQ(cropText(crop), want);
    // The locale name is copied before the switch because the text setlocale returns can be
    // replaced by the next call. It is restored afterwards, so later tests run in the starting
    // locale. If the Spanish locale is not installed, setlocale returns null and the inner checks
    // are skipped.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "es_ES.UTF-8")) {
        EXPECT_EQ(cropText(crop), want);
        EXPECT_EQ(cropText(insetCrop(1.5)), "[0.0285,0.0285,0.9430,0.9430,1.5000]");
    }
    std::setlocale(LC_ALL, before.c_str());
}

class AutoFrameTest : public test::AutoToolTest {};

TEST_F(AutoFrameTest, FramedNegativeGetsItsFrameStored) {
    // The record starts with a four-number crop, so the five-number result shows that the crop is
    // replaced, not merged.
    add({{"id", "f"}, {"path", writeNeg("framed.tif", test::framedNegative({}))}, {"crop", "[0.3,0.3,0.2,0.2]"}});
    const auto reply = parsed(autoFrameDetect(engine, catalog, "f", "black"));
    ASSERT_TRUE(reply.contains("detected")) << reply;
    EXPECT_EQ(reply.at("detected"), true);
    const auto& crop = reply.at("crop").as_array();
    ASSERT_EQ(crop.size(), 5u);
    // For the default framed negative, the frame is 0.088 + 0.824 + 0.088 = 1 on each axis, at
    // level 0.
    const double want[5] = {0.088, 0.088, 0.824, 0.824, 0};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(crop[std::size_t(i)].to_number<double>(), want[i], 0.01) << i;
    // The record holds exactly the answered text, four decimals each.
    CropList numbers;
    for (const auto& v : crop) numbers.push_back(v.to_number<double>());
    EXPECT_EQ(text("f", "crop"), cropText(numbers));
    // Each number prints as d.dddd here, so the stored text has the same length as the all-zero
    // template.
    EXPECT_EQ(text("f", "crop").size(), std::string("[0.0000,0.0000,0.0000,0.0000,0.0000]").size());
}

TEST_F(AutoFrameTest, EvenScanWithAndWithoutBias) {
    const auto path = writeNeg("even.tif", test::evenNegative(900, 600));
    add({{"id", "e"}, {"path", path}, {"crop", "[0.1,0.1,0.8,0.8]"}});
    // When no frame is found, the stored crop is left as its original four-number text.
    EXPECT_EQ(autoFrameDetect(engine, catalog, "e", "black"), R"({"detected":false})");
    EXPECT_EQ(text("e", "crop"), "[0.1,0.1,0.8,0.8]");

    struct Case {
        double bias;
        const char* crop;
    } cases[] = {{1.5, "[0.0285,0.0285,0.9430,0.9430,1.5000]"}, {-2, "[0.0330,0.0330,0.9340,0.9340,-2.0000]"}};
    for (const auto& c : cases) {
        AutoFrameOptions o;
        o.levelBias = c.bias;
        EXPECT_EQ(autoFrameDetect(engine, catalog, "e", "black", o),
                  std::string(R"({"detected":true,"crop":)") + c.crop + "}");
        EXPECT_EQ(text("e", "crop"), c.crop);
    }
}

// A path that is not a string is answered as if the record were missing.
TEST_F(AutoFrameTest, RefusalsAndMissingRecords) {
    add({{"id", "pos"}, {"path", "/nowhere.png"}, {"isNegative", false}});
    add({{"id", "nopath"}, {"path", 3}});
    add({{"id", "notbool"}, {"path", (dir / "missing.tif").string()}, {"isNegative", "no"}});
    EXPECT_EQ(autoFrameDetect(engine, catalog, "pos", "black"), R"({"error":"es_positivo"})");
    EXPECT_EQ(autoFrameDetect(engine, catalog, "nopath", "black"), R"({"error":"not_found"})");
    EXPECT_EQ(autoFrameDetect(engine, catalog, "ghost", "black"), R"({"error":"not_found"})");
    // Not a Boolean: a negative, whose missing file finds nothing.
    EXPECT_EQ(autoFrameDetect(engine, catalog, "notbool", "black"), R"({"detected":false})");
}

TEST_F(AutoFrameTest, HorizonUnlessBlackAndTheLevelReachesTheFinder) {
    add({{"id", "h"}, {"path", writeNeg("framed.tif", test::framedNegative({}))}, {"rotate90", 5}});
    struct Case {
        const char* mode;
        bool horizonRuns;
    } cases[] = {{"black", false}, {"Black", true}, {"none", true}, {"libre", true}};
    for (const auto& c : cases) {
        int horizonCalls = 0;
        std::optional<double> levelSeen;
        AutoFrameOptions o;
        o.horizon = [&](const Bitmap& bm) {
            ++horizonCalls;
            // The bitmap the horizon sees is at most 512 pixels on its long side.
            EXPECT_LE(std::max(bm.width(), bm.height()), 512);
            EXPECT_GT(bm.height(), bm.width()) << "rotate90 5 turns the picture a quarter";
            return std::optional(platform::Horizon{2.346 * kDeg, 0.9f});
        };
        o.finder = [&](const ToolRecord& rec, std::string_view, double level) {
            EXPECT_EQ(rec.rotate90, 1);
            levelSeen = level;
            return std::optional(engine::frames::FrameRect{0.1, 0.1, 0.8, 0.8, level});
        };
        const std::string reply = autoFrameDetect(engine, catalog, "h", c.mode, o);
        EXPECT_EQ(horizonCalls, c.horizonRuns ? 1 : 0) << c.mode;
        // This dereference relies on the finder running in every mode.
        EXPECT_EQ(*levelSeen, c.horizonRuns ? 2.35 : 0) << c.mode;
        if (c.horizonRuns) {
            EXPECT_EQ(reply, R"({"detected":true,"crop":[0.1000,0.1000,0.8000,0.8000,2.3500]})");
        }
    }
    EXPECT_EQ(record("h").at("rotate90"), 5);
}

}  // namespace
