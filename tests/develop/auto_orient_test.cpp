// The automatic orientation: the decision table with stub detectors, the
// top band, crops turned with the picture, and whole runs on pictures made
// by the test and on sample photos with faces.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <numbers>

#include "develop/AutoOrient.h"
#include "develop/AutoTools.h"
#include "imaging/codec/Decode.h"
#include "imaging/geometry/Geometry.h"
#include "tests/develop/auto_tools_fixtures.h"
#include "tests/support/TreePaths.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

using namespace orv;
using namespace orv::develop;

// Each detector answers by rotation step s (0 to 3): a face score, a horizon tilt (a step missing
// from tilts has no horizon) and a top brightness. detectors() captures this, so the Stub must
// outlive what it returns.
struct Stub {
    std::array<double, 4> faces{};
    std::map<int, double> tilts;
    std::array<double, 4> top{};
    OrientDetectors detectors() const {
        return {[this](int s) { return faces[std::size_t(s)]; },
                [this](int s) -> std::optional<double> {
                    auto it = tilts.find(s);
                    return it == tilts.end() ? std::nullopt : std::optional<double>(it->second);
                },
                [this](int s) { return top[std::size_t(s)]; }};
    }
};

TEST(AutoOrientDecision, Table) {
    struct Case {
        const char* name;
        Stub stub;
        int steps;
    };
    // From the cases: a face score of 0.95 decides on its own. Upside-down faces of 1.7 beat
    // upright ones of 0.9 (a margin of 0.8), but 1.6 (a margin of 0.7) does not. A tilt must be
    // below 0.35 to make its step a candidate. Upright wins over an odd step at a tilt of 0.2 but
    // loses at 0.3. The opposite step wins with a top of 0.5 against 0.2, but not with 0.24.
    // Upside down wins with 0.45 against 0.3, but not with 0.39. A tilt of pi/2 at step 0 does not
    // count as level.
    const Case cases[] = {
        {"one clear face at step 1", {{0, 0.95, 0, 0}, {}, {}}, 1},
        {"upside-down faces beat upright ones by the margin", {{0.9, 0, 1.7, 0}, {}, {}}, 2},
        {"within the margin upright stays", {{0.9, 0, 1.6, 0}, {}, {}}, 0},
        {"faces of 0.6 leave it to the horizon", {{0, 0.6, 0, 0}, {{0, 0.3}, {1, 0.02}}, {}}, 1},
        {"no horizon upright", {{}, {{1, 0.01}, {2, 0.01}}, {}}, 0},
        {"odd step with a nearly level upright horizon", {{}, {{0, 0.2}, {1, 0.02}}, {}}, 0},
        {"odd step clearly better", {{}, {{0, 0.3}, {1, 0.02}}, {}}, 1},
        {"its opposite has the brighter top", {{}, {{0, 0.3}, {1, 0.02}, {3, 0.1}}, {0, 0.2, 0, 0.5}}, 3},
        {"opposite not bright enough", {{}, {{0, 0.3}, {1, 0.02}, {3, 0.1}}, {0, 0.2, 0, 0.24}}, 1},
        {"upright best, upside down much brighter on top", {{}, {{0, 0.01}, {2, 0.01}}, {0.3, 0, 0.45, 0}}, 2},
        {"upright best, upside down slightly brighter", {{}, {{0, 0.01}, {2, 0.01}}, {0.3, 0, 0.39, 0}}, 0},
        {"no candidate below 0.35", {{}, {{0, 0.5}, {1, 0.4}}, {}}, 0},
        {"vertical horizon upright", {{}, {{0, std::numbers::pi / 2}, {1, 0}, {3, 0}}, {0, 0.8, 0, 0.2}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(decideOrientationSteps(c.stub.detectors()), c.steps) << c.name;
}

TEST(AutoOrientDecision, TopBandAndTurnedCrops) {
    // 6 x 6, left column block bright, rest dark.
    std::vector<std::uint8_t> px(6 * 6 * 4, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c) px[std::size_t(y * 6 + x) * 4 + std::size_t(c)] = 255;
    const Bitmap8View v{px, 6, 6, 0};
    // After one step the bright left columns form the top band, giving 1.0; after three steps the
    // dark right columns do, giving 0.
    EXPECT_NEAR(topBrightness(v, 1), 1.0, 1e-9);  // the left third goes on top
    EXPECT_NEAR(topBrightness(v, 3), 0.0, 1e-9);
    EXPECT_NEAR(topBrightness(v, 0), 0.5, 1e-9);  // columns 0 and 3 of the top rows
    // An empty view gives 0 rather than failing.
    EXPECT_EQ(topBrightness({{}, 0, 0, 0}, 0), 0.0);

    const CropList c{0.1, 0.2, 0.3, 0.4, 5};
    // One step maps [x, y, w, h] to [1 - y - h, x, h, w]: 1 - 0.2 - 0.4 = 0.4. The angle 5 is
    // kept.
    EXPECT_EQ(turnCrop(c, 0, 1), (CropList{0.4, 0.1, 0.4, 0.3, 5}));
    // A turn there and back restores the crop within rounding error, and equal steps return it
    // unchanged.
    const auto back = turnCrop(turnCrop(c, 0, 3), 3, 0);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(back[std::size_t(i)], c[std::size_t(i)], 1e-12);
    EXPECT_EQ(turnCrop(c, 2, 2), c);
}

// A landscape: bright sky over darker, textured ground, the horizon at 45 %.
imaging::Image landscape(int w, int h) {
    imaging::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            // With h = 400, sky rows are 0 to 179 (int(180.0)).
            if (y < int(h * 0.45)) {
                p[0] = 0.75f, p[1] = 0.85f, p[2] = 0.95f;
            } else {
                // t cycles through 0 to 0.2 in steps of 0.05, giving the ground texture.
                const float t = 0.05f * float((x * 7 + y * 13) % 5);
                p[0] = 0.15f + t, p[1] = 0.3f + t, p[2] = 0.1f + t;
            }
            p[3] = 1;
        }
    return img;
}

class AutoOrientRun : public test::AutoToolTest {};

TEST_F(AutoOrientRun, ALandscapeOnItsSideIsTurnedWithItsCrop) {
    // Turned a quarter counterclockwise: the sky lies on the left.
    const auto side = test::writePng(dir / "side.png", imaging::rotate90Steps(landscape(600, 400), 3));
    const auto upright = test::writePng(dir / "up.png", landscape(600, 400));
    add({{"id", "s"}, {"path", side.string()}, {"isNegative", false}, {"crop", "[0.1,0.2,0.3,0.4]"}});
    add({{"id", "u"}, {"path", upright.string()}, {"isNegative", false}, {"rotate90", 2}});
    // Step 1 also turns the crop: [0.1, 0.2, 0.3, 0.4] becomes the four numbers traced above. The
    // record had no angle, so four numbers are stored.
    EXPECT_EQ(autoOrientDetect(engine, catalog, "s"), R"({"rotated":true,"steps":1})");
    const auto rec = record("s");
    EXPECT_EQ(rec.at("rotate90"), bj::value(1));
    EXPECT_EQ(text("s", "crop"), cropText({0.4, 0.1, 0.4, 0.3}));
    // Upright: nothing written, earlier turns kept.
    EXPECT_EQ(autoOrientDetect(engine, catalog, "u"), R"({"rotated":false})");
    EXPECT_EQ(record("u").at("rotate90"), bj::value(2));

    EXPECT_EQ(autoOrientDetect(engine, catalog, "nobody"), R"({"error":"not_found"})");
    add({{"id", "g"}, {"path", (dir / "gone.png").string()}});
    EXPECT_EQ(autoOrientDetect(engine, catalog, "g"), R"({"error":"render_failed"})");
}

TEST(AutoOrientFaces, SamplePhotosComeBackUpright) {
    const fs::path dir = orv::test::buildTree() / "testdata" / "dlib-faces";
    std::error_code ec;
    // The test is skipped unless the sample set is marked complete. dogs.jpg is left out, and
    // exactly 11 photos must remain.
    if (!fs::exists(dir / ".complete", ec)) GTEST_SKIP() << "face sample photos not installed (scripts/install-deps.sh)";
    int photos = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".jpg" || e.path().filename() == "dogs.jpg") continue;
        const auto img = imaging::decodeImage(e.path());
        ASSERT_TRUE(img) << e.path();
        ++photos;
        for (int k = 0; k < 4; ++k) {
            // Stored turned k quarters counterclockwise: k clockwise turns make it upright.
            const auto bm = toolBitmap(imaging::rotate90Steps(*img, (4 - k) % 4), kOrientLongSide);
            ASSERT_TRUE(bm);
            EXPECT_EQ(detectOrientationSteps(*bm), k) << e.path().filename() << " turned " << k;
        }
    }
    EXPECT_EQ(photos, 11);
}

}  // namespace
