// The clipping view and the spot view are aids to the eye of the develop
// view: never kept with a photo, never printed into anything kept, also for
// records written while the page still stored them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "library/thumbnails/DevelopedThumbnail.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using test::PhotoCatalogFixture;

const bj::object kEdits{{"exposure", 0.6}, {"contrast", 0.3}};
bj::object withAids(bj::object edits) {
    edits["healVis"] = 0.8;
    edits["showClipping"] = 1;
    return edits;
}

bj::object photo(const std::string& id, const fs::path& file, const bj::object& edits) {
    return {{"id", id}, {"path", file.string()}, {"filename", file.filename().string()}, {"width", 240},
            {"height", 160}, {"edits", *json::write(edits)}};
}

// The largest difference of two pictures over their colour channels; 1 when
// their sizes differ.
float largestDifference(const imaging::Image& a, const imaging::Image& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.empty()) return 1;
    float worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]));
    return worst;
}

imaging::Image decoded(const std::string& file) {
    auto d = imaging::decodeFile(file);
    EXPECT_TRUE(d) << file;
    return d ? d->image : imaging::Image();
}

TEST(ViewAids, ARecordHoldingThemMakesTheSameThumbnailAndBakeAsOneWithout) {
    PhotoCatalogFixture f;
    // Deep shadows and bright highlights, so the clipping view would mark them.
    const fs::path file = test::writeTiff(f.home.dir("fotos") / "p.tif", test::gradientImage(240, 160));
    f.start({photo("plain", file, kEdits), photo("aided", file, withAids(kEdits))});
    auto& engine = engine::ImageProcessor::shared();

    // The thumbnail (and every product read from the record).
    const auto plain = library::renderDevelopedPicture(engine, *f.record("plain"));
    const auto aided = library::renderDevelopedPicture(engine, *f.record("aided"));
    ASSERT_TRUE(plain && aided);
    EXPECT_EQ(largestDifference(*plain, *aided), 0.0f);

    // The bake, from the edits the page sends.
    auto bake = [&](const std::string& id, const bj::object& params) {
        const bj::object reply = f.send("bakeEdits", {{"path", file.string()}, {"params", params}, {"photoId", id}});
        EXPECT_EQ(reply.at("baked"), true) << bj::serialize(reply);
        return decoded(std::string(reply.at("bakedPath").as_string()));
    };
    EXPECT_EQ(largestDifference(bake("plain", kEdits), bake("aided", withAids(kEdits))), 0.0f);
}

TEST(ViewAids, TheStoreOfEditsKeepsEverythingButThem) {
    PhotoCatalogFixture f;
    f.start({bj::object{{"id", "A"}, {"path", "/nowhere/a.tif"}}});
    struct Case { const char* what; std::string sent; bj::object kept; } cases[] = {
        {"both aids among edits", *json::write(withAids(kEdits)), kEdits},
        {"an aid alone", R"({"healVis":1})", bj::object{}},
        {"no aid", *json::write(kEdits), kEdits},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.send("updatePhotoMeta", {{"photoId", "A"}, {"field", "edits"}, {"value", c.sent}}).at("updated"), true)
            << c.what;
        EXPECT_EQ(json::parse(std::string(f.record("A")->at("edits").as_string()))->as_object(), c.kept) << c.what;
    }
}

}  // namespace
