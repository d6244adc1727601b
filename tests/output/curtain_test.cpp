// The before/after curtain's sizes and layout from sides made by the test.
#include "output/Curtain.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include "tests/support/fixtures.h"

namespace orv::output {
namespace {

// The split follows the position as a percentage of the width, rounded down: 400 at 31 gives 124,
// 989 at 50.5 gives 499 from 499.4, and 1399 at 50 gives 699 from 699.5. The divider stays 2 px up
// to 1400 wide and is 10 at 7000; the font grows from 18 to 25 and 127.
TEST(Curtain, SizesTable) {
    struct Case {
        int width;
        double pos;
        int split, divider, font;
    };
    const Case cases[] = {
        {400, 31, 124, 2, 18}, {400, 5, 20, 2, 18},     {1000, 50, 500, 2, 18},
        {989, 50.5, 499, 2, 18}, {990, 50, 495, 2, 18}, {7000, 95, 6650, 10, 127},
        {1399, 50, 699, 2, 25}, {1400, 50, 700, 2, 25},
    };
    for (const Case& c : cases) {
        const CurtainSizes s = curtainSizes(c.width, c.pos);
        EXPECT_EQ(s.split, c.split) << c.width << " " << c.pos;
        EXPECT_EQ(s.divider, c.divider) << c.width;
        EXPECT_EQ(s.fontSize, c.font) << c.width;
    }
}

TEST(Curtain, EmptyLabelsDrawNothingAndNamesFollowTheRecord) {
    const imaging::Image dark = test::solidImage(300, 120, 0.1f, 0.1f, 0.1f);
    sheet::Canvas8 page = layoutCurtain(dark, dark, 50, "", "");
    ASSERT_TRUE(page.ok());
    // Cairo needs a flush before its pixel data is read directly.
    cairo_surface_flush(page.surface.get());
    const auto* data = cairo_image_surface_get_data(page.surface.get());
    const int stride = cairo_image_surface_get_stride(page.surface.get());
    int bright = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x) {
            // At 300 px and position 50 the split is 150, and the 2 px divider takes columns 149
            // and 150.
            if (x == 149 || x == 150) continue;  // the divider
            const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
            // Each pixel is a native-endian ARGB32 word, so bits 8 to 15 are green.
            bright += ((p >> 8) & 255) > 60;
        }
    EXPECT_EQ(bright, 0);
    // Without a filename the name falls back to "foto"; with one, its extension is replaced.
    EXPECT_EQ(curtainFileName(boost::json::object{}), "foto_antes-despues.jpg");
    EXPECT_EQ(curtainFileName(boost::json::object{{"filename", "IMG_0001.tif"}}), "IMG_0001_antes-despues.jpg");
}

}  // namespace
}  // namespace orv::output
