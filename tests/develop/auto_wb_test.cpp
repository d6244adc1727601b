// The automatic white balance: the numbers it hands out for an estimate,
// the merge into edits, and whole runs on negatives made by the test.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "develop/AutoWB.h"
#include "tests/develop/auto_tools_fixtures.h"
#include "tests/develop/services_fixtures.h"

namespace bj = boost::json;

namespace {

using namespace orv;
using namespace orv::develop;
using test::parsed;

// The temperature moves 0.7 of the way from 6500 toward the estimate: 3000 gives 4050, and 12000
// gives 10350. The raw tint is scaled by 0.7, rounded, and held to ±70: 1.2 gives 1, -2.2 gives
// -2, and 150 gives 70. A temperature of 6535 is written but 6500 is not, and a tint of 1 is
// dropped while -2 is written.
TEST(AutoWbNumbers, StrengthRoundingAndWriteThresholds) {
    struct Case {
        double best, rawTint;
        long temperature, tint;
        bool temperatureWritten, tintWritten;
    };
    const Case cases[] = {
        {6500, 0, 6500, 0, false, false},   {3000, 0, 4050, 0, true, false},
        {6550, 0, 6535, 0, true, false},    {12000, 150, 10350, 70, true, true},
        {2000, -150, 3350, -70, true, true}, {6500, 1.2, 6500, 1, false, false},
        {6500, 100, 6500, 70, false, true},  {6500, -2.2, 6500, -2, false, true},
    };
    for (const auto& c : cases) {
        const auto s = autoWbSetting({c.best, c.rawTint});
        EXPECT_EQ(s.temperature, c.temperature) << c.best;
        EXPECT_EQ(s.tint, c.tint) << c.rawTint;
        // Members of every type survive; old values of the two keys go when
        // the new ones are near neutral.
        bj::object edits{{"temperature", 5000}, {"tint", 9}, {"exposure", 0.25}, {"name", "x"},
                         {"list", bj::array{1, "a"}}, {"flag", true}};
        // A key that is not written is removed, so the old 5000 or 9 does not survive.
        mergeAutoWb(edits, s);
        EXPECT_EQ(edits.contains("temperature"), c.temperatureWritten) << c.best;
        EXPECT_EQ(edits.contains("tint"), c.tintWritten) << c.rawTint;
        if (c.temperatureWritten) {
            EXPECT_EQ(edits.at("temperature"), bj::value(c.temperature));
        }
        EXPECT_EQ(edits.at("exposure"), bj::value(0.25));
        EXPECT_EQ(edits.at("name"), bj::value("x"));
        EXPECT_EQ(edits.at("list"), (bj::value(bj::array{1, "a"})));
        EXPECT_EQ(edits.at("flag"), bj::value(true));
    }
}

// The sample reads RGBA bytes and averages each channel over 255; the spread is the widest gap
// between channel means, here (200 - 100) / 255. An empty sample gives no value.
TEST(AutoWbNumbers, SampleMeansAndSpread) {
    const std::vector<std::uint8_t> grey(64 * 64 * 4, 128);
    const auto g = measureWbSample(grey);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->spread, 0, 1e-12);
    EXPECT_NEAR(g->r, 128 / 255.0, 1e-12);
    std::vector<std::uint8_t> warm;
    for (int i = 0; i < 10; ++i) warm.insert(warm.end(), {200, 150, 100, 255});
    EXPECT_NEAR(measureWbSample(warm)->spread, 100 / 255.0, 1e-12);
    EXPECT_FALSE(measureWbSample({}));
}

class AutoWbTest : public test::AutoToolTest {};

TEST_F(AutoWbTest, RunsOnTheCatalog) {
    const std::string neg = writeNeg("neg.tif", test::syntheticNegative(480, 320));
    const std::string edits = R"({"exposure":0.5,"name":"kept","curve":[[0,0],[1,1]],"on":true})";
    add({{"id", "c"}, {"path", neg}, {"filmStock", "portra"}, {"edits", edits}});
    add({{"id", "p"}, {"path", neg}, {"isNegative", false}});
    add({{"id", "nopath"}, {"path", 3}});
    // A grey negative read as black and white: nothing to balance.
    const std::string grey = writeNeg("grey.tif", test::solidImage(480, 320, 0.5f, 0.5f, 0.5f));
    add({{"id", "bw"}, {"path", grey}, {"filmStock", "bw"}, {"edits", edits}});

    const auto reply = parsed(autoWhiteBalance(engine, catalog, "c"));
    ASSERT_TRUE(reply.contains("applied")) << bj::serialize(reply);
    {
        const auto after = parsed(text("c", "edits"));
        EXPECT_EQ(after.at("name"), bj::value("kept"));
        EXPECT_EQ(after.at("curve"), (bj::value(bj::array{bj::array{0, 0}, bj::array{1, 1}})));
        EXPECT_EQ(after.at("on"), bj::value(true));
        EXPECT_EQ(after.at("exposure"), bj::value(0.5));
        const long T = reply.at("temperature").as_int64();
        // These bounds are the temperatures the table traces for estimates of 2000 and 12000.
        EXPECT_GE(T, 3350);
        EXPECT_LE(T, 10350);
        // This mirrors the write threshold: a temperature within 25 of 6500 is not stored.
        EXPECT_EQ(after.contains("temperature"), std::abs(T - 6500) > 25);
    }
    // A black-and-white stock is skipped, and its edits text is left exactly as it was.
    EXPECT_EQ(autoWhiteBalance(engine, catalog, "bw"), R"({"skipped":true,"reason":"bw"})");
    EXPECT_EQ(text("bw", "edits"), edits);
    EXPECT_EQ(autoWhiteBalance(engine, catalog, "p"), R"({"error":"es_positivo"})");
    EXPECT_EQ(autoWhiteBalance(engine, catalog, "nopath"), R"({"error":"not_found"})");
    EXPECT_EQ(autoWhiteBalance(engine, catalog, "missing"), R"({"error":"not_found"})");
    add({{"id", "gone"}, {"path", (dir / "gone.tif").string()}});
    EXPECT_EQ(autoWhiteBalance(engine, catalog, "gone"), R"({"error":"render_failed"})");
}

}  // namespace
