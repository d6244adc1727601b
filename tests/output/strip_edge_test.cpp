// The film-edge printing of the strip sheet: product code, lettering,
// DX groups and bars, the frame's layout, and what lands on the page.
#include "output/StripEdge.h"

#include <gtest/gtest.h>

#include "output/StripSheet.h"
#include "tests/output/PagePixels.h"

namespace orv::output {
namespace {

using page_pixels::pixelAt;

std::string bitsText(const std::vector<int>& bits) {
    std::string out;
    for (int b : bits) out += char('0' + b);
    return out;
}

TEST(StripEdge, ProductCodeAndEdgeTextTable) {
    struct Case {
        std::string borde, custom;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"", "", 3862},  // the code of "ORV" (111100010110)
        {"ORV", "ORV", 3862},
        // Ñ is one UTF-16 unit, not two UTF-8 bytes.
        {" \trollo \u00f1\t ", "ROLLO \u00d1", 3672},
        // Only spaces and tabs are trimmed.
        {"\nx ", "\nX", 0},
    };
    for (const Case& c : cases) {
        const std::string custom = customEdgeText(c.borde);
        EXPECT_EQ(custom, c.custom);
        if (c.code) {
            EXPECT_EQ(productCode(custom.empty() ? "ORV" : custom), c.code) << c.borde;
        }
    }
    EXPECT_EQ(bitsText(dxProductGroup(3862)), "110111100010110");
    // A character outside the basic plane is two UTF-16 units.
    EXPECT_NE(productCode("\U0001F4F7"), productCode("\uFFFD"));
}

TEST(StripEdge, LetteringSizes) {
    EXPECT_NEAR(edgeLetterSize(std::string(30, 'A')), 3.52, 1e-12);
    EXPECT_NEAR(edgeLetterSize(std::string(24, 'A')), 4.4, 1e-12);
    EXPECT_EQ(edgeLetterSize("ORVANE"), 4.4);
    EXPECT_NEAR(stripTitleSize(std::string(30, 'a')), 29.4667, 1e-4);
    EXPECT_EQ(stripTitleSize(std::string(26, 'a')), 34);
    // Characters, not bytes.
    EXPECT_EQ(stripTitleSize(std::string(13, 'a') + std::string(13, ' ') + "\u00f1"), 884.0 / 27);
}

TEST(StripEdge, DxBarsOfOneFrame) {
    // Frame group of the first photo: 0, 000001, 1.
    EXPECT_EQ(bitsText(dxFrameGroup(1)), "00000011");
    // The 64th photo keeps only its 6 low bits.
    EXPECT_EQ(bitsText(dxFrameGroup(64)), "00000001");
    EXPECT_EQ(bitsText(dxGapGroup()), "101");
    const auto bars = dxPinta({1, 0, 1}, 10, 100, 4.85);
    const std::vector<EdgeRect> want{{10, 100, 1.05, 4.85}, {11.9, 100 + 0.55 * 4.85, 1.05, 0.45 * 4.85},
                                     {13.8, 100, 1.05, 4.85}};
    ASSERT_EQ(bars.size(), want.size());
    for (std::size_t j = 0; j < bars.size(); ++j) {
        EXPECT_DOUBLE_EQ(bars[j].x, want[j].x);
        EXPECT_DOUBLE_EQ(bars[j].y, want[j].y);
        EXPECT_DOUBLE_EQ(bars[j].w, want[j].w);
        EXPECT_DOUBLE_EQ(bars[j].h, want[j].h);
        // Every bar ends on the same bottom edge.
        EXPECT_DOUBLE_EQ(bars[j].y + bars[j].h, 104.85);
    }
}

TEST(StripEdge, FrameLayoutTable) {
    const double x = 42.3, T = 96, B = T + 145.83333333333331;
    struct Case {
        int index;
        bool last;
        std::string borde, top, number, half;
        bool logo;
        std::size_t bars;
    };
    const Case cases[] = {
        {0, false, "", "ORVANE", "1", "1A", true, 15 + 8 + 3},
        {1, false, "", "ORVANE", "2", "2A", true, 15 + 8 + 3},
        // Odd indexes over the whole sheet print the custom text.
        {1, true, " mi rollo ", "MI ROLLO", "2", "2A", false, 15 + 8},
        {6, false, " mi rollo ", "ORVANE", "7", "7A", true, 15 + 8 + 3},
        {63, false, "", "ORVANE", "64", "64A", true, 15 + 8 + 3},
    };
    for (const Case& c : cases) {
        const FrameEdge e = frameEdgeOf(x, T, c.index, c.last, c.borde);
        EXPECT_EQ(e.top.text, c.top);
        EXPECT_EQ(e.number.text, c.number);
        EXPECT_EQ(e.half.text, c.half);
        EXPECT_EQ(e.logo.has_value(), c.logo) << c.index;
        EXPECT_EQ(e.bars.size(), c.bars) << c.index;
        EXPECT_DOUBLE_EQ(e.top.x, x + 75);
        EXPECT_DOUBLE_EQ(e.top.baseline, T + (0.7 * 4.4 + 6.25) / 2);
        EXPECT_DOUBLE_EQ(e.number.baseline, B - 1.5);
        EXPECT_DOUBLE_EQ(e.half.x, x + 124);
        EXPECT_TRUE(e.disc.discOnly);
        if (e.logo) {
            EXPECT_DOUBLE_EQ(e.logo->x + e.logo->side / 2, x + 150 + 4.166666666666666);
            EXPECT_DOUBLE_EQ(e.logo->y, T + 1.575);
        }
        // Full bars start 5.65 units above the film's bottom edge.
        EXPECT_DOUBLE_EQ(e.bars.front().y, B - 6.25 + 0.6);
        EXPECT_DOUBLE_EQ(e.bars.front().x, x + 1);
        EXPECT_DOUBLE_EQ(e.bars[15].x, x + 72);
    }
    // The 64th photo encodes 000000 in its frame bits.
    const FrameEdge e64 = frameEdgeOf(x, T, 63, false, "");
    for (int j = 1; j <= 6; ++j) EXPECT_LT(e64.bars[std::size_t(15 + j)].h, 4.85) << j;
    // The product code follows the custom text.
    const FrameEdge custom = frameEdgeOf(x, T, 0, true, "rollo \u00f1");
    const auto want = dxPinta(dxProductGroup(3672), x + 1, B - 5.65, 4.85);
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_EQ(custom.bars[j].h, want[j].h) << j;
}

TEST(StripEdge, PrintedOnTheFilmOnly) {
    HojaTiras h;
    h.anchoPx = 4000;
    const std::vector<library::SharedRecord> records{
        std::make_shared<library::PhotoRecord>(boost::json::object{{"id", "a"}}),
        std::make_shared<library::PhotoRecord>(boost::json::object{{"id", "b"}})};
    const StripRender none = [](const library::PhotoRecord&, double) { return std::optional<imaging::Image>(); };
    auto page = composeStripSheet(records, h, none);
    ASSERT_TRUE(page.ok());
    const auto g = *stripGeometry(h, 2);
    const double s = g.s, x = 34 + g.c, T = g.rowTop(0), B = T + g.S;
    auto at = [&](double ux, double uy) { return pixelAt(page, int(ux * s), int(uy * s)); };
    // The first product bar (a 1) in the edge colour over the film; the
    // space between bars stays film.
    EXPECT_GT(at(x + 1.5, B - 3).r, 180);
    EXPECT_LT(at(x + 2.5, B - 3).r, 60);
    // The logo between the frames: burgundy top left, off-white bottom right.
    const double lx = x + 150 + 4.166666666666666 - 1.55, ly = T + 1.575;
    const auto burgundy = at(lx + 0.5, ly + 0.5), offWhite = at(lx + 2.6, ly + 2.6);
    EXPECT_GT(burgundy.r, burgundy.g + 30);
    EXPECT_GT(offWhite.g, 200);
    // No logo after the strip's last frame.
    const double after = x + 150 + g.c + 150 + 4.166666666666666;
    EXPECT_LT(at(after, ly + 1.5).g, 60);

    h.conPelicula = false;
    auto bare = composeStripSheet(records, h, none);
    const auto gb = *stripGeometry(h, 2);
    const auto paper = pixelAt(bare, int((34 + 100) * gb.s), int((gb.rowTop(0) + 50) * gb.s));
    for (double uy = gb.rowTop(0); uy < gb.rowTop(0) + 146; uy += 0.5)
        for (double ux = 34; ux < 34 + 310; ux += 0.5) {
            const auto p = pixelAt(bare, int(ux * gb.s), int(uy * gb.s));
            ASSERT_EQ(p.r, paper.r) << ux << " " << uy;
        }
}

}  // namespace
}  // namespace orv::output
