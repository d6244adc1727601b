// Retouching reached through the fast preview: a generated positive with a
// hair, specks, a dark spot, a red eye and a scratch, rendered to PNG files
// and read back; the heal report comes back as healDon.
#include <gtest/gtest.h>

#include "develop/FastPreview.h"
#include "develop/PreviewFiles.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/adjust/RetouchScene.h"
#include "tests/develop/develop_fixtures.h"
#include "tests/support/TempHome.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

using namespace orv;
using namespace orv::develop;
using test::RetouchScene;

// The scene is written once per test in SetUp, and each render reads it back from disk.
class RetouchPreview : public ::testing::Test {
protected:
    void SetUp() override { scene_ = test::writePng(home_.dir("fotos") / "escena.png", RetouchScene::make(), 16); }

    // Renders with the edits and returns the reply and the picture.
    std::pair<bj::object, imaging::Image> render(adjust::EditParams edits) {
        // The picture is a positive, not a draft, and the 4000 box is larger than the scene. Since
        // fitting never enlarges, the preview keeps the scene's own pixels, 600 wide.
        FastPreviewRequest r;
        r.path = scene_.string();
        r.isNegative = false;
        r.draft = false;
        r.maxW = r.maxH = 4000;
        r.params = std::move(edits);
        FastPreviewPlaces places{&previas_, home_.dir("thumbs")};
        bj::object reply = test::replyObject(renderFastPreview(engine_, r, places));
        EXPECT_TRUE(reply.contains("preview")) << bj::serialize(reply).substr(0, 300);
        // The reply carries a file URL. When decoding fails the test records the failure and
        // returns an empty image, so the comparisons that follow fail rather than crash.
        auto pic = imaging::decodeImage(test::pathOfURL(std::string(reply.at("preview").as_string())));
        EXPECT_TRUE(pic);
        return {reply, pic ? *pic : imaging::Image()};
    }

    // This is the largest difference on any colour channel between an inclusive rectangle of the
    // retouched picture and one reference pixel of the plain render, taken from clean background
    // near the fault.
    static float dev(const imaging::Image& im, const imaging::Image& plain, int x0, int y0, int x1, int y1,
                     int refX, int refY) {
        float m = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (int c = 0; c < 3; ++c)
                    m = std::max(m, std::fabs(im.pixel(x, y)[c] - plain.pixel(refX, refY)[c]));
        return m;
    }

    test::TempHome home_;
    fs::path scene_;
    // previas_ is declared after home_, so it is built after home_ and home_.dir can already be
    // used. Reordering these members would break that.
    PreviewFileStore previas_{home_.dir("previas")};
    engine::ImageProcessor engine_;
};

TEST_F(RetouchPreview, FaultsAreRemovedAndDonorsReported) {
    const auto [plainReply, plain] = render({});
    ASSERT_EQ(plain.width(), 600);
    EXPECT_FALSE(plainReply.contains("healDon"));
    const int hx = 300, hy = RetouchScene::kHairRow;
    // The plain render must really show the hair, at least 0.3 brighter in red than the row 20
    // pixels above, or the removal checks below would prove nothing.
    EXPECT_GT(plain.pixel(hx, hy)[0] - plain.pixel(hx, hy - 20)[0], 0.3f);

    // The hair: removed, kept by an exclusion point in mode 2, shown in red.
    const auto [r1, hair] = render({{"hairAuto", 100}});
    // Two pixels are skipped at each end of the hair so that only its body is measured against the
    // background above.
    EXPECT_LT(dev(hair, plain, RetouchScene::kHairX0 + 2, hy, RetouchScene::kHairX1 - 2, hy, hx, hy - 20), 15 / 255.f);
    // Exclusion coordinates are fractions of 600 and 400. Mode 2 with a point on the hair keeps
    // the hair, within 2/255.
    const auto [r2, kept] = render({{"hairAuto", 100}, {"hairMode", 2}, {"hairExCount", 1},
                                    {"hairEx0x", hx / 600.0}, {"hairEx0y", hy / 400.0}});
    EXPECT_NEAR(kept.pixel(hx, hy)[0], plain.pixel(hx, hy)[0], 2 / 255.f);
    const auto [r3, shown] = render({{"hairAuto", 100}, {"hairShow", 1}});
    // hairShow paints the detected hair red, so red exceeds green by more than 0.4.
    EXPECT_GT(shown.pixel(hx, hy)[0], shown.pixel(hx, hy)[1] + 0.4f);
    // A huge exclusion count reads at most 500 points.
    const auto [r4, many] = render({{"hairAuto", 100}, {"hairExCount", 999999}});
    // With no point keys present, the huge count must give exactly the same picture as no
    // exclusions at all.
    EXPECT_EQ(test::maxAbsDiff(many, hair), 0.f);

    // The specks.
    const auto [r5, dust] = render({{"dustAuto", 100}});
    for (int sx : RetouchScene::kSpeckXs)
        EXPECT_LT(dev(dust, plain, sx, RetouchScene::kSpeckY, sx + 1, RetouchScene::kSpeckY + 1, sx, RetouchScene::kSpeckY - 10),
                  15 / 255.f);

    // The spot, with its donor in the reply.
    const auto [r6, healed] = render({{"healCount", 1}, {"heal0x", 0.75}, {"heal0y", 0.625}, {"heal0r", 0.015}});
    // heal0 sits at 0.75 x 600 = 450 and 0.625 x 400 = 250, with a radius of 0.015 x 600 = 9
    // pixels. The spot's 7x7 core must then match the background 20 rows above.
    EXPECT_LT(dev(healed, plain, RetouchScene::kSpotX - 3, RetouchScene::kSpotY - 3, RetouchScene::kSpotX + 3,
                  RetouchScene::kSpotY + 3, RetouchScene::kSpotX, RetouchScene::kSpotY - 20),
              15 / 255.f);
    ASSERT_TRUE(r6.contains("healDon"));
    const auto& don = r6.at("healDon").as_array();
    ASSERT_EQ(don.size(), 1u);
    // Each healDon entry is [point index, dx, dy]. Index 0 with a nonzero offset shows that the
    // donor was taken away from the spot itself.
    EXPECT_EQ(don[0].as_array()[0].to_number<int>(), 0);
    EXPECT_TRUE(don[0].as_array()[1].to_number<double>() != 0 || don[0].as_array()[2].to_number<double>() != 0);

    // The red eye (y from the bottom).
    const auto [r7, eye] = render({{"redeyeCount", 1},
                                   {"redeye0x", RetouchScene::kEyeX / 600.0},
                                   {"redeye0y", 1 - RetouchScene::kEyeY / 400.0},
                                   {"redeye0r", 8 / 600.0}});
    EXPECT_GT(plain.pixel(RetouchScene::kEyeX, RetouchScene::kEyeY)[0] * 255, 170);
    // The red of the eye falls from above 170 to below 70, green stays within 2/255, and a pixel
    // far from the eye keeps its red within 1/255.
    EXPECT_LT(eye.pixel(RetouchScene::kEyeX, RetouchScene::kEyeY)[0] * 255, 70);
    EXPECT_NEAR(eye.pixel(RetouchScene::kEyeX, RetouchScene::kEyeY)[1], plain.pixel(RetouchScene::kEyeX, RetouchScene::kEyeY)[1],
                2 / 255.f);
    EXPECT_NEAR(eye.pixel(300, 300)[0], plain.pixel(300, 300)[0], 1 / 255.f);

    // The spot view: flat black, the hair white.
    const auto [r8, vis] = render({{"healVis", 1}});
    // In the spot view the flat background is near black and the hair near white.
    EXPECT_LT(vis.pixel(20, 20)[0], 0.05f);
    EXPECT_GT(vis.pixel(hx, hy)[0], 0.9f);
}

TEST_F(RetouchPreview, StrokeAlongTheScratchHealsWithDonorsAcrossIt) {
    adjust::EditParams p{{"healCount", 15}};
    for (int i = 0; i < 15; ++i) {
        // Fifteen points run evenly from kScratchX0 + 4 to kScratchX1 - 4 in 14 steps along the
        // scratch row, each with a radius of 20 pixels (20/600).
        double x = RetouchScene::kScratchX0 + 4 + i * (RetouchScene::kScratchX1 - RetouchScene::kScratchX0 - 8) / 14.0;
        p[adjust::indexedKey("heal", i, "x")] = x / 600;
        p[adjust::indexedKey("heal", i, "y")] = double(RetouchScene::kScratchY) / 400;
        p[adjust::indexedKey("heal", i, "r")] = 20.0 / 600;
        p[adjust::indexedKey("heal", i, "s")] = 1;
    }
    const auto [plainReply, plain] = render({});
    const auto [reply, out] = render(p);
    EXPECT_LT(dev(out, plain, RetouchScene::kScratchX0 + 8, RetouchScene::kScratchY - 1, RetouchScene::kScratchX1 - 8,
                  RetouchScene::kScratchY + 1, RetouchScene::kScratchX0 + 8, RetouchScene::kScratchY - 30),
              15 / 255.f);
    ASSERT_TRUE(reply.contains("healDon"));
    const auto& don = reply.at("healDon").as_array();
    // Each stroke point gets its own donor entry.
    EXPECT_EQ(don.size(), 15u);
    for (const auto& d : don) {
        const double dx = d.as_array()[1].to_number<double>() * 600, dy = d.as_array()[2].to_number<double>() * 400;
        // The scratch is horizontal, so donors must come mostly from above or below it: |dy| is at
        // least 0.8 |dx| after converting the fractions back to pixels.
        EXPECT_GE(std::fabs(dy), 0.8 * std::fabs(dx));
    }
}

}  // namespace
