// The viewer cache: fingerprints, hits without rendering, pruning by use, the
// once-per-launch reset, and the two rendering routes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "develop/ViewerCache.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "library/CatalogStore.h"
#include "tests/develop/develop_fixtures.h"
#include "tests/support/TempHome.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

using namespace orv;
using namespace orv::develop;

// The fixture stores one catalog record for a 360×240 negative, with a quarter turn, a crop and an
// exposure edit. run() reads that record from the store and renders through the shared cache.
class ViewerCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        negative_ = test::writeNegative(home_.dir("fotos") / "neg.tif", 360, 240);
        store_.replace({bj::object{{"id", "foto-1"}, {"path", negative_.string()}, {"rotate90", 1},
                                   {"crop", "[0.1,0.1,0.8,0.8]"}, {"edits", R"({"exposure":0.3})"}}});
    }
    std::string run(ViewerRequest q) {
        // Returns the URL of the rendered file, or an empty string when rendering fails, for
        // example when the source file is missing.
        return tetherPreviewLarge(engine_, q, viewerRecord(&store_, q.id), cache_);
    }
    ViewerRequest request(std::string stock = "generic") const {
        // A box of 0×0 means no size limit: on the native route the picture keeps its full long
        // side of 360.
        return ViewerRequest{negative_.string(), "foto-1", std::move(stock), 0, 0};
    }

    test::TempHome home_;
    fs::path negative_;
    fs::path visor_ = home_.root() / "cache" / "visor";
    fs::path thumbs_ = home_.dir("thumbs");
    // Declared after visor_ and thumbs_, so it is built with both paths already set.
    ViewerCache cache_{visor_, thumbs_};
    library::CatalogStore store_;
    engine::ImageProcessor engine_;
};

TEST_F(ViewerCacheTest, SameInputsAnswerSameURLWithoutRendering) {
    for (const char* stock : {"generic", "portra400"}) {
        // viewerRenderCount() is read before and after each run, so only the difference matters
        // across the loop's two stocks.
        const auto before = viewerRenderCount();
        const std::string first = run(request(stock));
        ASSERT_FALSE(first.empty()) << stock;
        EXPECT_EQ(viewerRenderCount(), before + 1);
        const fs::path file = test::pathOfURL(first);
        EXPECT_EQ(file.parent_path(), visor_);
        EXPECT_EQ(file.extension(), ".png");
        ASSERT_TRUE(imaging::decodeImage(file)) << stock;

        // The file is backdated by an hour so the test can show that a hit refreshes its write
        // time, the recency that pruning goes by.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        fs::last_write_time(file, old);
        EXPECT_EQ(run(request(stock)), first) << stock;
        EXPECT_EQ(viewerRenderCount(), before + 1) << "a hit renders nothing";
        EXPECT_GT(fs::last_write_time(file), old) << "a hit counts as recent use";
    }
}

TEST_F(ViewerCacheTest, EveryInputChangesTheFingerprint) {
    // Each later render changes exactly one input against this base: the box, the stored edits,
    // the conversion parameters, the extra JSON or the stock.
    const std::string base = run(request());
    ASSERT_FALSE(base.empty());
    auto box = request();
    box.maxW = 800;
    box.maxH = 600;
    const std::string boxed = run(box);
    EXPECT_NE(boxed, base);
    // Moving the exposure from 0.3 to 0.31 is enough to produce a new URL.
    store_.write("foto-1", [](library::PhotoRecord& r) { r["edits"] = R"({"exposure":0.31})"; });
    const std::string edited = run(request());
    EXPECT_NE(edited, base);
    EXPECT_TRUE(fs::exists(test::pathOfURL(base))) << "the old file stays until pruned";

    const ViewerRecord rec = viewerRecord(&store_, "foto-1");
    const engine::DensityConvParams neutral;
    const std::string text = huellaText(request(), rec, neutral, "{}");
    engine::DensityConvParams conv;
    conv.exposure = 1e-9;  // below any printed precision, still another picture
    EXPECT_NE(huellaText(request(), rec, conv, "{}"), text);
    EXPECT_NE(huellaText(request(), rec, neutral, "{\"a\":1}"), text);
    EXPECT_NE(huellaText(request("bw"), rec, neutral, "{}"), text);
}

// The crop is kept both as the stored text and as the parsed list. An id with no record gives turn
// 0, no crop and no edits.
TEST_F(ViewerCacheTest, RecordInputs) {
    const ViewerRecord rec = viewerRecord(&store_, "foto-1");
    EXPECT_EQ(rec.rotate90, 1);
    EXPECT_EQ(rec.cropText, "[0.1,0.1,0.8,0.8]");
    EXPECT_EQ(rec.crop, (CropList{0.1, 0.1, 0.8, 0.8}));
    EXPECT_EQ(rec.edits.at("exposure"), 0.3);
    const ViewerRecord none = viewerRecord(&store_, "otra");
    EXPECT_EQ(none.rotate90, 0);
    EXPECT_FALSE(none.cropText);
    EXPECT_FALSE(none.crop);
    EXPECT_TRUE(none.edits.empty());
    // The fingerprint of a record with no data joins its fields with '|' and ends with the
    // request's 0x0 box.
    EXPECT_EQ(huellaText(request(), none, {}, ""),
              negative_.string() + "|generic|0||[]|[]|||0x0");
}

// Writes 24 files timed 60 down to 37 minutes ago, so h0 is the oldest. The hit on h0 then makes
// h1 the least recently used, and writing h24 must delete h1 only.
TEST_F(ViewerCacheTest, TwentyFifthFileDeletesLeastRecentlyUsed) {
    const imaging::Image img = test::gradientImage(8, 8);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 24; ++i) {
        auto url = cache_.escribirVisor(img, "f", "h" + std::to_string(i));
        ASSERT_TRUE(url);
        // For example, i = 0 is set 60 minutes ago and i = 23 is set 37 minutes ago.
        fs::last_write_time(test::pathOfURL(*url), now - std::chrono::minutes(60 - i));
    }
    ASSERT_TRUE(cache_.visorYaRevelado("f", "h0"));  // the oldest, just used again
    ASSERT_TRUE(cache_.escribirVisor(img, "f", "h24"));
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(visor_)) ++count;
    EXPECT_EQ(count, kViewerFilesKept);
    EXPECT_TRUE(fs::exists(visor_ / ViewerCache::fileName("f", "h0")));
    EXPECT_FALSE(fs::exists(visor_ / ViewerCache::fileName("f", "h1")));
    EXPECT_TRUE(fs::exists(visor_ / ViewerCache::fileName("f", "h24")));
    // A pruned file is a miss.
    EXPECT_FALSE(cache_.visorYaRevelado("f", "h1"));
}

// The first cache call empties the viewer folder and deletes "_lg.jpg" files from thumbs, so ABC
// misses although its file was there. Plain thumbnails stay.
TEST_F(ViewerCacheTest, FirstUseOfALaunchEmptiesFolderAndLegacyFiles) {
    fs::create_directories(visor_);
    std::ofstream(visor_ / "foto-1-ABC.png") << "earlier launch";
    std::ofstream(thumbs_ / "foto-1_lg.jpg") << "legacy";
    std::ofstream(thumbs_ / "foto-1.jpg") << "thumbnail";
    EXPECT_FALSE(cache_.visorYaRevelado("foto-1", "ABC"));
    EXPECT_FALSE(fs::exists(thumbs_ / "foto-1_lg.jpg"));
    EXPECT_TRUE(fs::exists(thumbs_ / "foto-1.jpg"));
    // Later in the same launch the folder is kept.
    std::ofstream(visor_ / "foto-1-DEF.png") << "this launch";
    // DEF was written after that reset, and only the first call resets, so it is a hit.
    EXPECT_TRUE(cache_.visorYaRevelado("foto-1", "DEF"));
}

// A photo marked positive is shown as it stands (the develop view's
// picture), never converted as if it were a negative: not inverted, turned
// only by its own quarter turns, its edits applied.
TEST_F(ViewerCacheTest, PositiveShowsAsItStands) {
    const fs::path positive = test::writePositive(home_.dir("fotos") / "pos.png", 320, 200);
    struct Case { int rotate90; const char* edits; int w, h; };
    // There are three cases: no turn; one quarter turn, which swaps 320×200 to 200×320; and a
    // strong exposure edit at the original size.
    const Case cases[] = {{0, "{}", 320, 200}, {1, "{}", 200, 320}, {0, R"({"exposure":40})", 320, 200}};
    double plainMean = 0;
    for (const auto& c : cases) {
        // Each case replaces the store's only record, so the record and its fingerprint differ
        // between cases.
        store_.replace({bj::object{{"id", "pos-1"}, {"path", positive.string()}, {"filmStock", "generic"},
                                   {"isNegative", false}, {"rotate90", c.rotate90}, {"edits", c.edits}}});
        const std::string url = run(ViewerRequest{positive.string(), "pos-1", "generic", 0, 0});
        ASSERT_FALSE(url.empty()) << c.rotate90 << c.edits;
        const auto pic = imaging::decodeImage(test::pathOfURL(url));
        ASSERT_TRUE(pic);
        ASSERT_EQ(pic->width(), c.w) << c.rotate90 << c.edits;
        ASSERT_EQ(pic->height(), c.h) << c.rotate90 << c.edits;
        // The red ramp rises to the right and the green one downwards; a
        // quarter turn clockwise makes red rise downwards and green leftwards.
        const int W = pic->width() - 1, H = pic->height() - 1;
        const float* topLeft = pic->pixel(2, 2);
        const float* topRight = pic->pixel(W - 2, 2);
        const float* bottomLeft = pic->pixel(2, H - 2);
        // A margin of 0.5 between the ramp ends confirms the orientation and shows the picture was
        // not inverted.
        if (c.rotate90 == 0) {
            EXPECT_LT(topLeft[0] + 0.5f, topRight[0]) << c.edits;
            EXPECT_LT(topLeft[1] + 0.5f, bottomLeft[1]) << c.edits;
        } else {
            EXPECT_LT(topLeft[0] + 0.5f, bottomLeft[0]);
            EXPECT_GT(topLeft[1], topRight[1] + 0.5f);
        }
        // Sums green over every eighth pixel in both directions. The unedited, unturned case comes
        // first in cases, so plainMean is set before the exposure case compares against it.
        double mean = 0;
        for (int y = 0; y < pic->height(); y += 8)
            for (int x = 0; x < pic->width(); x += 8) mean += pic->pixel(x, y)[1];
        if (std::string(c.edits) == "{}" && c.rotate90 == 0) {
            plainMean = mean;
        } else if (c.rotate90 == 0) {
            EXPECT_GT(mean, plainMean * 1.1) << "the exposure edit brightens it";
        }
    }
    // Marked a negative again, the same photo is another picture.
    const ViewerRequest q{positive.string(), "pos-1", "generic", 0, 0};
    const ViewerRecord asPositive = viewerRecord(&store_, "pos-1");
    store_.write("pos-1", [](library::PhotoRecord& r) { r["isNegative"] = true; });
    // Only isNegative changes between the two records, yet the fingerprints must differ.
    EXPECT_NE(huellaText(q, viewerRecord(&store_, "pos-1"), {}, ""), huellaText(q, asPositive, {}, ""));
}

TEST_F(ViewerCacheTest, SizesAndFailures) {
    // Native route: the long side fits the box; linear route: the box only
    // changes the fingerprint.
    store_.replace({});
    struct Case { const char* stock; std::int64_t maxW, maxH; int longSide; };
    // For example, generic with a 90×90 box gives a long side of 90, while portra400 with the same
    // box still gives 360.
    const Case cases[] = {{"generic", 0, 0, 360}, {"generic", 90, 90, 90}, {"portra400", 90, 90, 360}};
    for (const auto& c : cases) {
        auto q = request(c.stock);
        q.maxW = c.maxW;
        q.maxH = c.maxH;
        const std::string url = run(q);
        ASSERT_FALSE(url.empty()) << c.stock;
        const auto pic = imaging::decodeImage(test::pathOfURL(url));
        ASSERT_TRUE(pic);
        EXPECT_EQ(std::max(pic->width(), pic->height()), c.longSide) << c.stock << " " << c.maxW;
    }
    // A missing source file yields an empty URL on both the native and the linear route.
    auto missing = request();
    missing.path = (home_.root() / "nada.tif").string();
    EXPECT_EQ(run(missing), "");
    missing.filmStock = "portra400";
    EXPECT_EQ(run(missing), "");
}

}  // namespace
