// The automatic white balance and the page's edit writes on the same photo
// at once: the balance merges inside one catalog write, so neither loses
// the other's members.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "develop/AutoTools.h"
#include "develop/AutoWB.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

using namespace orv;

TEST(AutoWbConcurrency, EditWritesDuringTheBalanceAllArrive) {
    test::TempHome home;
    library::Catalog catalog(library::CatalogOptions{.dataDir = home.dir("data"),
                                                     .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    engine::ImageProcessor engine;
    // A warm picture that the balance always has something to say about.
    const auto file = test::writeTiff(home.dir("scans") / "n.tif", test::syntheticNegative(240, 160),
                                      test::TiffFixture{.bits = 16, .rowsPerStrip = 64});
    catalog.store().append({{"id", "x"}, {"path", file.string()}, {"filmStock", "portra"}, {"edits", "{}"}});
    constexpr int kEach = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) (void)develop::autoWhiteBalance(engine, catalog, "x");
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i)
            develop::mergeEdits(catalog.store(), "x",
                                [&](boost::json::object& edits) { edits["page" + std::to_string(i)] = i; });
    });
    for (auto& th : threads) th.join();
    const auto rec = catalog.store().find("x");
    ASSERT_TRUE(rec);
    const auto edits = json::parse(std::string(rec->at("edits").get_string()));
    ASSERT_TRUE(edits && edits->is_object());
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(edits->as_object().contains("page" + std::to_string(i))) << i;
    catalog.waitUntilSaved();
}
