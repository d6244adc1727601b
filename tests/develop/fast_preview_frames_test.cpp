// Frames reached the way the page reaches them: the edit parameters of a
// fast preview of a positive, read back from the preview file.
#include <gtest/gtest.h>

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

// Each call renders a fast preview of a flat mid-grey PNG with the given frame settings. It then
// decodes the picture file named by the reply's URL.
class FramedPreview : public ::testing::Test {
protected:
    imaging::Image preview(int w, int h, const adjust::EditParams& params) {
        const fs::path src = home_.dir("fotos") / ("gris" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        // Each size's source is written once and reused by every later call in the same test.
        if (!fs::exists(src)) test::writePng(src, imaging::Image::filled(w, h, 0.5f, 0.5f, 0.5f));
        FastPreviewRequest r;
        r.path = src.string();
        r.params = params;
        r.draft = false;
        // Draft is off and the box is far larger than any source, so the picture keeps its own
        // size and only the frame changes the output dimensions.
        r.maxW = r.maxH = 4000;
        const auto reply = test::replyObject(renderFastPreview(engine_, r, FastPreviewPlaces{&previas_, thumbs_}));
        const auto pic = imaging::decodeImage(test::pathOfURL(std::string(reply.at("preview").as_string())));
        EXPECT_TRUE(pic);
        // A failed decode yields an empty image, so the test's size assertions fail instead of
        // reading missing pixels.
        return pic ? *pic : imaging::Image{};
    }
    // All three channels must be within tol of the given colour.
    static bool near(const imaging::Image& im, int x, int y, float r, float g, float b, float tol = 0.03f) {
        const float* p = im.pixel(x, y);
        return std::fabs(p[0] - r) < tol && std::fabs(p[1] - g) < tol && std::fabs(p[2] - b) < tol;
    }
    // Compares every float of every four-channel row exactly, so even a one-value difference
    // counts.
    static bool identical(const imaging::Image& a, const imaging::Image& b) {
        if (a.width() != b.width() || a.height() != b.height()) return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < 4 * a.width(); ++x)
                if (a.row(y)[x] != b.row(y)[x]) return false;
        return true;
    }

    // home_ is declared first because thumbs_ and previas_ are built from its folders.
    test::TempHome home_;
    fs::path thumbs_ = home_.dir("thumbs");
    PreviewFileStore previas_{home_.dir("previas")};
    engine::ImageProcessor engine_;
};

TEST_F(FramedPreview, ColourBordersAndMat) {
    // Style 1 adds 9 px on each side: 300 × 200 becomes 318 × 218. x = 4 and x = 8 both lie in the
    // white border, while (159, 109) is the picture's middle.
    const auto white = preview(300, 200, {{"frameStyle", 1}});
    ASSERT_EQ(white.width(), 318);
    ASSERT_EQ(white.height(), 218);
    EXPECT_TRUE(near(white, 4, 100, 1, 1, 1));
    EXPECT_TRUE(near(white, 8, 100, 1, 1, 1));
    EXPECT_TRUE(near(white, 159, 109, 0.5f, 0.5f, 0.5f));
    // With frameRound, (9, 9), the picture's own corner pixel, turns white, so the corner is
    // rounded off.
    EXPECT_TRUE(near(preview(300, 200, {{"frameStyle", 1}, {"frameRound", 1}}), 9, 9, 1, 1, 1));

    // Style 9 takes its border colour from the three 0–255 components.
    const auto red = preview(300, 200, {{"frameStyle", 9}, {"frameColR", 255}, {"frameColG", 0}, {"frameColB", 0}});
    ASSERT_EQ(red.width(), 318);
    EXPECT_GT(red.pixel(3, 3)[0], 0.9f);
    EXPECT_LT(red.pixel(3, 3)[1], 0.3f);

    // Style 4 keeps the 300 × 200 size and paints a dark band inside it; x = 5 falls within
    // frameWidth 10.
    const auto mat = preview(300, 200, {{"frameStyle", 4}, {"frameWidth", 10}});
    ASSERT_EQ(mat.width(), 300);
    ASSERT_EQ(mat.height(), 200);
    EXPECT_LT(mat.pixel(5, 100)[0], 0.1f);
    EXPECT_TRUE(near(mat, 150, 100, 0.5f, 0.5f, 0.5f));
}

TEST_F(FramedPreview, FilmFormats) {
    // Style 6 turns 300 × 200 into 322 × 292. The loop checks bright marks in its border, while x
    // = 51 on row 271 stays dark.
    const auto f6 = preview(300, 200, {{"frameStyle", 6}});
    ASSERT_EQ(f6.width(), 322);
    ASSERT_EQ(f6.height(), 292);
    for (auto [x, y] : {std::pair{31, 271}, std::pair{31, 20}, std::pair{110, 271}})
        EXPECT_GT(f6.pixel(x, y)[0], 0.85f) << x << "," << y;
    EXPECT_LT(f6.pixel(51, 271)[0], 0.1f);
    EXPECT_TRUE(near(f6, 161, 146, 0.5f, 0.5f, 0.5f));
    // frameVelado changes nothing for style 6.
    EXPECT_TRUE(identical(preview(300, 200, {{"frameStyle", 6}, {"frameVelado", 1}}), f6));

    // Style 8 on a 200 × 300 portrait gives 223 × 371. The light band under the picture must be
    // nearly as bright as the border's top rows.
    const auto f8 = preview(200, 300, {{"frameStyle", 8}});
    ASSERT_EQ(f8.width(), 223);
    ASSERT_EQ(f8.height(), 371);
    EXPECT_GT(f8.pixel(111, 345)[0], 0.9f);  // the light band below the picture
    EXPECT_LT(f8.pixel(111, 5)[0] - f8.pixel(111, 345)[0], 0.02f);

    // Style 10 with frameNum 12 grows 900 × 600 to 966 × 875, and two renders must match exactly.
    const adjust::EditParams p{{"frameStyle", 10}, {"frameNum", 12}};
    const auto f10 = preview(900, 600, p);
    ASSERT_EQ(f10.width(), 966);
    ASSERT_EQ(f10.height(), 875);
    EXPECT_TRUE(identical(preview(900, 600, p), f10));
    // Counts the pixels in rows [y0, y1) whose red, green and blue fall in the ranges below. The
    // top and bottom 137 rows must each hold more than 200 of them.
    auto orange = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < f10.width(); ++x) {
                const float* q = f10.pixel(x, y);
                if (q[0] > 0.6f && q[1] > 0.35f && q[1] < 0.75f && q[2] < 0.45f) ++n;
            }
        return n;
    };
    EXPECT_GT(orange(0, 137), 200);
    EXPECT_GT(orange(875 - 137, 875), 200);

    const adjust::EditParams one{{"frameStyle", 10}, {"frameNum", 1}};
    auto with = [&](const char* key, double v) {
        adjust::EditParams q = one;
        q[key] = v;
        return preview(900, 600, q);
    };
    // Velado 1 differs from 0 and from 2, but 1.4 renders exactly as 1, so the setting is applied
    // in whole steps.
    const auto v0 = preview(900, 600, one), v1 = with("frameVelado", 1);
    EXPECT_FALSE(identical(v1, v0));
    EXPECT_FALSE(identical(v1, with("frameVelado", 2)));
    EXPECT_TRUE(identical(with("frameVelado", 1.4), v1));
    // frameInicio 1 widens the frame by 209 px.
    EXPECT_EQ(with("frameInicio", 1).width(), 966 + 209);
}

}  // namespace
