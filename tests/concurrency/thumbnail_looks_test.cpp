// One photo's thumbnail made from several threads while its crop changes:
// the thumbnail left at the end is the one of the last crop, whichever
// render was slowest, and the gate that decides it shares the catalog's lock
// with the crop's write.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "engine/ImageProcessor.h"
#include "imaging/codec/Metadata.h"
#include "library/Catalog.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailJobs.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace orv::library {
namespace {

TEST(ThumbnailLooksConcurrency, TheLastCropsThumbnailIsTheOneLeft) {
    test::TempHome home;
    Catalog catalog(CatalogOptions{.systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    const auto file = test::writeTiff(home.dir("fotos") / "a.tif", test::solidImage(400, 300, 0.5f, 0.4f, 0.3f));
    catalog.store().append(PhotoRecord{{"id", "P1"}, {"path", file.string()}, {"isNegative", false}});
    engine::ImageProcessor engine;
    // Crops of width w/10 of the whole height: each its own aspect.
    const auto cropOf = [](int w) { return "[0,0," + std::to_string(w / 10.0) + ",1]"; };
    std::latch start(3);
    std::atomic<bool> cropping{true};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int w = 3; w <= 10; ++w) {
            catalog.store().write("P1", [&](PhotoRecord& r) { r["crop"] = cropOf(w); });
            refreshThumbnail(catalog, engine, "P1");
        }
        cropping = false;
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            while (cropping) refreshThumbnail(catalog, engine, "P1");
        });
    for (auto& t : threads) t.join();
    const auto size = imaging::nativeSize(thumbnailPathFor("P1")->string());
    ASSERT_TRUE(size);
    // The whole picture, 4:3, within a pixel of a 680-px side.
    EXPECT_NEAR(double(size->width) / size->height, 4.0 / 3.0, 1.0 / 200);
}

}  // namespace
}  // namespace orv::library
