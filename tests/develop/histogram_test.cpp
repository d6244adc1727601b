// The histogram on bitmaps small enough to count by hand.
#include <gtest/gtest.h>

#include <vector>

#include "develop/Histogram.h"
#include "platform/json.h"

namespace {

using namespace orv::develop;

// A w x h RGBA bitmap whose pixel (x, y) is given by `px`.
template <class F>
std::vector<std::uint8_t> bitmap(int w, int h, F px) {
    std::vector<std::uint8_t> b(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto [r, g, bl] = px(x, y);
            std::uint8_t* p = &b[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(r); p[1] = std::uint8_t(g); p[2] = std::uint8_t(bl); p[3] = 255;
        }
    return b;
}

TEST(Histogram, CountsEveryChannelAndLuminance) {
    // Row 0: red, green, blue; row 1: white, black, mid grey.
    const int colours[2][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};
    const auto bytes = bitmap(3, 2, [&](int x, int y) {
        const int* c = colours[y][x];
        return std::array<int, 3>{c[0], c[1], c[2]};
    });
    const auto h = histogram({bytes, 3, 2}, 1);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->total, 6u);
    EXPECT_EQ(h->paso, 1);
    EXPECT_EQ(h->r[255], 2u);
    EXPECT_EQ(h->r[0], 3u);
    EXPECT_EQ(h->r[128], 1u);
    EXPECT_EQ(h->g[255], 2u);
    EXPECT_EQ(h->b[255], 2u);
    // (54·R + 183·G + 19·B + 128) / 256 for each pixel.
    const int lum[] = {(54 * 255 + 128) / 256, (183 * 255 + 128) / 256, (19 * 255 + 128) / 256, 255, 0, 128};
    std::array<std::uint32_t, 256> want{};
    for (int l : lum) ++want[l];
    EXPECT_EQ(h->l, want);
    EXPECT_EQ(lum[0], 54);
    EXPECT_EQ(lum[1], 182);
    EXPECT_EQ(lum[2], 19);
}

TEST(Histogram, StepSamplesEverySecondRowAndColumn) {
    // 5 x 3 bitmap whose red byte is 10·x + y: step 2 samples x = 0, 2, 4 on rows 0 and 2.
    const auto bytes = bitmap(5, 3, [](int x, int y) { return std::array<int, 3>{10 * x + y, 0, 0}; });
    const auto h = histogram({bytes, 5, 3}, 2);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->total, 6u);
    EXPECT_EQ(h->paso, 2);
    for (int r : {0, 20, 40, 2, 22, 42}) EXPECT_EQ(h->r[r], 1u) << r;
    EXPECT_EQ(h->r[10], 0u);
    EXPECT_EQ(h->r[1], 0u);
    // A step below 1 counts as 1.
    EXPECT_EQ(histogram({bytes, 5, 3}, 0)->total, 15u);
}

TEST(Histogram, NothingToCountGivesNoMember) {
    const auto bytes = bitmap(4, 4, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    struct Case { Bitmap8View view; const char* why; };
    const Case cases[] = {
        {{bytes, 0, 4}, "no width"},
        {{bytes, 4, 0}, "no height"},
        {{std::span(bytes).first(4 * 4 * 3 + 15), 4, 4}, "one byte short"},
        {{bytes, 4, 4, 8}, "rows shorter than the width"},
    };
    for (const auto& c : cases) EXPECT_FALSE(histogramaJSON(c.view, 1)) << c.why;
    // Exactly long enough: the last row need not be padded to the row length.
    EXPECT_TRUE(histogram({std::span(bytes).first(4 * 4 * 3 + 16), 4, 4, 16}, 1));
}

TEST(Histogram, MemberShape) {
    const auto bytes = bitmap(2, 1, [](int x, int) { return std::array<int, 3>{x, x, x}; });
    const auto o = histogramaJSON({bytes, 2, 1}, 1);
    ASSERT_TRUE(o);
    const auto text = orv::json::write(*o);
    ASSERT_TRUE(text);
    std::string zeros;
    for (int i = 2; i < 256; ++i) zeros += ",0";
    const std::string list = "[1,1" + zeros + "]";
    EXPECT_EQ(*text, R"({"r":)" + list + R"(,"g":)" + list + R"(,"b":)" + list + R"(,"l":)" + list +
                         R"(,"total":2,"paso":1})");
}

}  // namespace
