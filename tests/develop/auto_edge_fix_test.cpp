// The automatic edge fix: the measurement's constants on luma pictures made
// directly, and the tool on negatives with the merge into the edits.
#include <cmath>

#include "develop/AutoEdgeFix.h"
#include "tests/develop/auto_tools_fixtures.h"

using namespace orv;
using namespace orv::develop;
using test::parsed;

namespace {

// 120 x 80 luma: interior 0.4; the three outermost left columns at
// `edgeRatio` times it, then `bandCols` more columns at `band` (1.03 times
// the interior by default).
std::vector<double> leftBright(double edgeRatio, int bandCols, int w = 120, int h = 80, double band = 0.412) {
    std::vector<double> l(std::size_t(w) * std::size_t(h), 0.4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 + bandCols; ++x) l[std::size_t(y) * w + std::size_t(x)] = x < 3 ? 0.4 * edgeRatio : band;
    return l;
}

double value(const EdgeFixSides& s, const std::string& key) {
    for (const auto& [k, v] : s)
        if (k == key) return v;
    return NAN;
}

TEST(EdgeFixRules, StrengthAndWidthOfOneSide) {
    struct Case {
        double ratio;
        int band;
        double efL, efLw;  // NaN: no entry
    } cases[] = {
        {1.2, 7, 0.6, 0.156},    // band 10 of S 80: 0.15625
        {1.2, 0, 0.6, 0.08},     // band 3: 0.047 raised to 0.08
        {1.04, 7, NAN, NAN},
        {1.05, 7, 0.15, 0.156},
        {1.5, 7, 1.0, 0.156},    // strength 1.5 held to 1
        {1.02, 7, NAN, NAN},
    };
    for (const auto& c : cases) {
        const auto s = measureEdgeFix(leftBright(c.ratio, c.band), 120, 80);
        if (std::isnan(c.efL)) {
            EXPECT_TRUE(s.empty()) << c.ratio;
            continue;
        }
        ASSERT_EQ(s.size(), 2u) << c.ratio;
        EXPECT_EQ(s[0].first, "efL");
        EXPECT_DOUBLE_EQ(value(s, "efL"), c.efL) << c.ratio;
        EXPECT_DOUBLE_EQ(value(s, "efLw"), c.efLw) << c.ratio;
    }
}

TEST(EdgeFixRules, EdgeRatioOfExactlyTheThresholdIsNotBright) {
    // Interior 1 and two measured rows: the edge ratio is the edge columns'
    // own value, exactly.
    std::vector<double> l(120 * 4, 1.0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) l[std::size_t(y) * 120 + std::size_t(x)] = 1.045;
    ASSERT_EQ((1.045 + 1.045) / 2 * 3 / 3, 1.045);
    EXPECT_TRUE(measureEdgeFix(l, 120, 4).empty());
    for (int y = 0; y < 4; ++y) l[std::size_t(y) * 120] = 1.06;
    EXPECT_FALSE(measureEdgeFix(l, 120, 4).empty());
}

TEST(EdgeFixRules, BandStopsAtTheScanLimitAndWidthAtItsCap) {
    // 300 x 20: the left band runs past the scan limit but stops at
    // limit = 105; width 105 / 20 * 1.25 held to 0.4.
    const auto s = measureEdgeFix(leftBright(1.2, 147, 300, 20, 0.5), 300, 20);
    EXPECT_DOUBLE_EQ(value(s, "efLw"), 0.4);
    // Sides are found on their own, in the order left, right, top, bottom.
    std::vector<double> l(120 * 80, 0.4);
    for (int x = 0; x < 120; ++x) l[std::size_t(79) * 120 + std::size_t(x)] = l[std::size_t(78) * 120 + std::size_t(x)] =
        l[std::size_t(77) * 120 + std::size_t(x)] = 0.6;
    for (int y = 0; y < 80; ++y) l[std::size_t(y) * 120 + 119] = l[std::size_t(y) * 120 + 118] = l[std::size_t(y) * 120 + 117] = 0.6;
    const auto two = measureEdgeFix(l, 120, 80);
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[0].first, "efR");
    EXPECT_EQ(two[2].first, "efB");
    // A dark interior is held to 0.02, so a black picture with grey edges
    // is still measured.
    std::vector<double> dark(120 * 80, 0.0);
    for (int y = 0; y < 80; ++y) dark[std::size_t(y) * 120] = dark[std::size_t(y) * 120 + 1] = dark[std::size_t(y) * 120 + 2] = 0.03;
    EXPECT_DOUBLE_EQ(value(measureEdgeFix(dark, 120, 80), "efL"), 1.0);
}

class EdgeFixTest : public test::AutoToolTest {
protected:
    // A flat mid-grey picture whose left 8 % converts 2.2 times brighter
    // (denser on the negative).
    imaging::Image brightLeft() {
        imaging::Image im(600, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x) {
                const double density = x < 48 ? 1.25 : 0.7 + 0.02 * ((x / 7 + y / 5) % 3);
                float* p = im.pixel(x, y);
                const float base[3] = {0.85f, 0.55f, 0.35f};
                for (int c = 0; c < 3; ++c) p[c] = base[c] * float(std::pow(10.0, -density));
                p[3] = 1;
            }
        // Clear film in one corner gives the analysis its film base.
        for (int y = 0; y < 12; ++y)
            for (int x = 560; x < 600; ++x) {
                float* p = im.pixel(x, y);
                p[0] = 0.85f, p[1] = 0.55f, p[2] = 0.35f;
            }
        return im;
    }
};

TEST_F(EdgeFixTest, BrightLeftSideIsMergedIntoTheEdits) {
    const boost::json::object edits{{"edgeFix", 0.3},  {"efT", 0.5},   {"efTw", 0.2}, {"exposure", 0.25},
                                    {"name", "mine"}, {"heal", boost::json::array{1, 2}}, {"mask", boost::json::object{{"a", true}}},
                                    {"flag", false}};
    add({{"id", "b"}, {"path", writeNeg("bright.tif", brightLeft())}, {"edits", boost::json::serialize(edits)}});
    const auto reply = parsed(autoEdgeFix(engine, catalog, "b"));
    ASSERT_EQ(reply.at("applied"), true) << reply;
    const auto& sides = reply.at("sides").as_object();
    EXPECT_DOUBLE_EQ(sides.at("efL").to_number<double>(), 1.0);
    EXPECT_NEAR(sides.at("efLw").to_number<double>(), 0.156, 0.02);
    const auto stored = parsed(text("b", "edits"));
    EXPECT_FALSE(stored.contains("edgeFix"));
    EXPECT_FALSE(stored.contains("efT"));
    EXPECT_FALSE(stored.contains("efTw"));
    EXPECT_EQ(stored.at("efL"), sides.at("efL"));
    for (const char* kept : {"exposure", "name", "heal", "mask", "flag"}) EXPECT_EQ(stored.at(kept), edits.at(kept)) << kept;
}

TEST_F(EdgeFixTest, FrameOnBlackBordersHasNoBrightSide) {
    const std::string before = R"({"edgeFix":0.4})";
    add({{"id", "f"}, {"path", writeNeg("framed.tif", test::framedNegative({}))}, {"edits", before}});
    EXPECT_EQ(autoEdgeFix(engine, catalog, "f"), R"({"applied":false})");
    EXPECT_EQ(text("f", "edits"), before);
}

TEST_F(EdgeFixTest, Replies) {
    add({{"id", "pos"}, {"path", "/x.png"}, {"isNegative", false}});
    add({{"id", "gone"}, {"path", (dir / "missing.tif").string()}});
    add({{"id", "tiny"}, {"path", writeNeg("tiny.tif", test::framedNegative({.width = 200, .height = 20, .x0 = 20, .y0 = 2, .x1 = 180, .y1 = 18}))}});
    EXPECT_EQ(autoEdgeFix(engine, catalog, "pos"), R"({"error":"es_positivo"})");
    EXPECT_EQ(autoEdgeFix(engine, catalog, "ghost"), R"({"error":"not_found"})");
    EXPECT_EQ(autoEdgeFix(engine, catalog, "gone"), R"({"error":"render_failed"})");
    EXPECT_EQ(autoEdgeFix(engine, catalog, "tiny"), R"({"error":"too_small"})");
}

}  // namespace
