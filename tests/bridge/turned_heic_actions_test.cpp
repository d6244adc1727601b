// A HEIC from a phone held sideways: the picture stored as the sensor saw
// it, its rotation in the container and the same turn again in its Exif
// block. Through the page's actions it is upright everywhere, turned once:
// its first thumbnail and the one made again, its record's size, its
// previews and its exports, as a positive and as a negative of either kind
// of stock.
#include <gtest/gtest.h>

#include "imaging/codec/Decode.h"
#include "imaging/geometry/Geometry.h"
#include "tests/bridge/DispatchPictures.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/marked_edge.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;

constexpr int kWide = 600, kHigh = 800;  // upright, larger than a thumbnail

TEST(TurnedHeicActions, ThumbnailPreviewAndExportAreUprightOnce) {
    test::PhotoCatalogFixture f;
    const fs::path dir = f.home.dir("phone");
    const fs::path exports = f.home.root() / "home" / "exports";
    fs::create_directories(exports);
    const struct Road {
        const char* file;
        const char* modo;  // how the import takes it
        const char* stock;
    } roads[] = {
        {"positive.heic", "pos", "generic"},
        {"density.heic", "neg", "generic"},
        {"classic.heic", "neg", "portra400"},
    };
    bj::array paths;
    for (const Road& r : roads) {
        test::writeHeic(dir / r.file,
                        imaging::applyExifOrientation(test::bandAlongTheTop(kWide, kHigh), 8),  // held sideways
                        test::HeicFixture{.containerOrientation = 6, .exifOrientation = 6});
    }
    f.start();
    for (const Road& r : roads) {
        SCOPED_TRACE(r.file);
        const fs::path path = dir / r.file;
        const bj::object imported =
            f.send("importForcePaths", {{"paths", bj::array{path.string()}}, {"modo", r.modo}});
        ASSERT_EQ(imported.at("files").as_array().size(), 1u) << bj::serialize(imported);
        const bj::object& record = imported.at("files").as_array()[0].as_object();
        EXPECT_EQ(record.at("width").to_number<int>(), kWide);
        EXPECT_EQ(record.at("height").to_number<int>(), kHigh);

        // The import's first thumbnail, then the one made again from the
        // developed photo with its stock.
        for (const bool again : {false, true}) {
            SCOPED_TRACE(again ? "made again" : "first");
            if (again) {
                const std::string id(record.at("id").as_string());
                f.send("updatePhotoMeta", {{"photoId", id}, {"field", "filmStock"}, {"value", r.stock}});
                const bj::object refreshed = f.send("refreshThumbnail", {{"photoId", id}});
                ASSERT_FALSE(refreshed.contains("error")) << bj::serialize(refreshed);
            }
            const auto thumbnail = imaging::decodeImage(std::string(record.at("thumbnail").as_string()));
            ASSERT_TRUE(thumbnail);
            EXPECT_EQ(thumbnail->width() * kHigh, thumbnail->height() * kWide)
                << thumbnail->width() << " x " << thumbnail->height();
            EXPECT_EQ(test::markedEdge(*thumbnail), "top");
        }

        const bool negative = std::string_view(r.modo) == "neg";
        const bj::object preview =
            f.send("fastPreview", {{"path", path.string()}, {"filmStock", r.stock}, {"isNegative", negative},
                                   {"previewMaxDim", 1600}, {"maxW", 800}, {"maxH", 600}});
        ASSERT_FALSE(preview.contains("error")) << bj::serialize(preview);
        const imaging::Image shown = test::previewOf(f.home, preview);
        EXPECT_EQ(shown.width() * kHigh, shown.height() * kWide) << shown.width() << " x " << shown.height();
        EXPECT_EQ(test::markedEdge(shown), "top");

        const bj::object exported =
            f.send("exportPhoto", {{"path", path.string()}, {"filmStock", r.stock}, {"isNegative", negative},
                                   {"targetDir", exports.string()}, {"format", "jpeg"}});
        ASSERT_TRUE(exported.contains("exported")) << bj::serialize(exported);
        const auto file = imaging::decodeImage(std::string(exported.at("exported").as_string()));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->width(), kWide);
        EXPECT_EQ(file->height(), kHigh);
        EXPECT_EQ(test::markedEdge(*file), "top");
    }
}

}  // namespace
