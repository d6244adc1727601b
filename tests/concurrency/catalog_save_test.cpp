// The catalog store and its save from many threads at once.
#include "library/Catalog.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace orv::library {
namespace {

// Four threads each append five records and ask for a save after every append, so twenty requests
// arrive within the save delay; a write count of one shows that they are gathered into a single
// write.
TEST(CatalogConcurrency, TwentySaveRequestsFromFourThreadsGiveOneWrite) {
    test::TempHome home;
    Catalog catalog(CatalogOptions{.dataDir = home.dir("data"), .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    // The latch releases all four threads together, so their appends and save requests overlap
    // instead of running one after another.
    std::latch start(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < 5; ++k) {
                catalog.store().append(PhotoRecord{{"id", std::to_string(t * 5 + k)}});
                catalog.saveCatalogToDisk();
            }
        });
    }
    for (auto& t : threads) t.join();
    catalog.waitUntilSaved();
    EXPECT_EQ(catalog.writeCount(), 1u);
    // The one write holds the catalog as it was when the delay ended: all twenty.
    auto v = json::parse(*platform::readFile(home.dir("data") / "catalog.json"));
    EXPECT_EQ(v->at("photos").as_array().size(), 20u);
}

TEST(CatalogConcurrency, ChangesFromManyThreadsAreNeverLost) {
    test::TempHome home;
    Catalog catalog(CatalogOptions{.dataDir = home.dir("data"), .systemLog = [](const std::string&) {},
                                   .saveDelayMs = 1});
    catalog.loadCatalogFromDisk();
    for (int i = 0; i < 50; ++i) catalog.store().append(PhotoRecord{{"id", std::to_string(i)}, {"n", 0}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) {
                // Ids spread over all 50 records, for example thread 1 starts at (13 + 0) % 50 =
                // 13; four threads times 200 increments give the expected 800.
                std::string id = std::to_string((t * 13 + k) % 50);
                // Each increment is a read and a write inside one store call; a lost update would
                // leave the total below 800.
                catalog.store().write(id, [](PhotoRecord& r) { r["n"] = r["n"].as_int64() + 1; });
                if (k % 10 == 0) catalog.saveCatalogToDisk();
                if (k % 25 == 0) (void)catalog.catalogToJSON();
                (void)catalog.store().idForPath("/none");
            }
        });
    }
    for (auto& t : threads) t.join();
    // Flushing writes out any pending save, so the file holds the final counts compared below.
    catalog.flushCatalogSave();
    std::int64_t total = 0;
    for (const auto& r : catalog.store().snapshot()) total += r->at("n").as_int64();
    EXPECT_EQ(total, 800);
    auto v = json::parse(*platform::readFile(home.dir("data") / "catalog.json"));
    std::int64_t onDisk = 0;
    for (const auto& r : v->at("photos").as_array()) onDisk += r.at("n").as_int64();
    EXPECT_EQ(onDisk, 800);
}

}  // namespace
}  // namespace orv::library
