// Edits merged by the automatic tools and by other writers at the same time:
// each merge reads and writes the record inside one catalog write, so no
// writer's keys are lost.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "develop/AutoTools.h"
#include "library/Catalog.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"

using namespace orv;

TEST(MergeEditsConcurrency, KeysFromFourWritersAllArrive) {
    test::TempHome home;
    library::Catalog catalog(library::CatalogOptions{.dataDir = home.dir("data"),
                                                     .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    catalog.store().append({{"id", "x"}, {"path", "/p.tif"}, {"edits", R"({"exposure":0.5})"}});
    constexpr int kWriters = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                develop::mergeEdits(catalog.store(), "x", [&](boost::json::object& edits) {
                    edits["w" + std::to_string(t) + "_" + std::to_string(i)] = i;
                });
        });
    // A reader of the whole catalog at the same time.
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) (void)catalog.store().snapshot();
    });
    for (auto& th : threads) th.join();
    const auto rec = catalog.store().find("x");
    ASSERT_TRUE(rec);
    const auto edits = json::parse(std::string(rec->at("edits").get_string()));
    ASSERT_TRUE(edits && edits->is_object());
    EXPECT_EQ(edits->as_object().size(), std::size_t(kWriters * kEach + 1));
    EXPECT_EQ(edits->as_object().at("exposure"), 0.5);
}
