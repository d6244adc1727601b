// The roll stores used from many threads at once: references set and saved,
// profiles saved and deleted, and a recalculation analysing several frames in
// parallel, while the files are written on their queue. The files end as the
// newest stores. Run under ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/ImageProcessor.h"
#include "library/CatalogFile.h"
#include "library/rolls/Rolls.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/roll_fixtures.h"

using namespace orv;
namespace fs = std::filesystem;

namespace {

// The engine, the catalog of `data` loaded with its roll stores, quietly.
struct RollRoom {
    // The engine is declared first because members are built in order, and the catalog options and
    // `Rolls` both take it.
    engine::ImageProcessor engine;
    std::shared_ptr<library::Catalog> catalog;
    std::shared_ptr<library::Rolls> rolls;
    explicit RollRoom(const fs::path& data) {
        library::CatalogOptions o;
        o.dataDir = data;
        o.systemLog = [](const std::string&) {};
        o.engine = &engine;
        catalog = std::make_shared<library::Catalog>(o);
        rolls = std::make_shared<library::Rolls>(catalog, engine, library::RollsOptions{.systemLog = [](const std::string&) {}});
        catalog->loadCatalogFromDisk();
    }
};

}  // namespace

TEST(RollStoresConcurrency, WritersProfilesAndARecalculationAtOnce) {
    test::TempHome home;
    const fs::path data = home.dir("data"), photos = home.dir("photos");
    std::vector<library::PhotoRecord> records;
    // Six 16-bit PNG colour negatives, all in roll R, are written into catalog.json before the
    // room loads it.
    for (int i = 0; i < 6; ++i) {
        const fs::path p = photos / ("f" + std::to_string(i) + ".png");
        test::writePng(p, test::colourNegative(120, 80, {i}), 16);
        records.push_back({{"id", "f" + std::to_string(i)}, {"path", p.string()}, {"roll", "R"}});
    }
    platform::writeFileAtomic(data / "catalog.json", library::serializeRecords(records));
    RollRoom room(data);
    engine::ImageProcessor& engine = room.engine;
    auto& rolls = room.rolls;

    std::vector<std::thread> threads;
    // The recalculation must analyse all six frames of roll R while the other threads write.
    threads.emplace_back([&] { EXPECT_EQ(rolls->recalcRollColor("R"), 6); });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string id = "f" + std::to_string((t + i) % 6);
                if (i % 3 == 2) rolls->clearRollReference(id);
                else rolls->setRollReference(id, i % 2 == 0);
                rolls->rollReferenceInfo(id);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            // Profiles are saved from frames f0–f5 under names P0–P3, with the flag on even steps.
            rolls->saveEmulsionProfile("f" + std::to_string(i % 6), "P" + std::to_string(i % 4), i % 2 == 0);
            if (i % 5 == 4) rolls->deleteEmulsionProfile("p1");
            rolls->listEmulsionProfiles();
        }
    });
    for (auto& t : threads) t.join();
    // This waits for the queued file writes, so the files read below are the last ones written.
    rolls->flush();

    // Each file read back from disk must equal the state held in memory: the references, the
    // colours and the profiles.
    auto refs = json::parse(*platform::readFile(data / "roll-refs.json"));
    ASSERT_TRUE(refs);
    EXPECT_EQ(engine::rollRefsFromJson(*refs), engine.allRollRefs());
    auto colors = json::parse(*platform::readFile(data / "roll-colors.json"));
    ASSERT_TRUE(colors);
    EXPECT_EQ(engine::rollColorsFromJson(*colors), engine.allRollColors());
    auto profiles = json::parse(*platform::readFile(data / "emulsion-profiles.json"));
    ASSERT_TRUE(profiles);
    EXPECT_EQ(engine::emulsionProfilesFromJson(*profiles), rolls->emulsionProfiles());
}

// Saves that remake many references at once (made on several cores) while
// other threads set single rolls and save: the file ends as the newest map.
TEST(RollStoresConcurrency, WholeMapsAndSingleRollsSavedAtOnce) {
    test::TempHome home;
    const fs::path data = home.dir("data");
    RollRoom room(data);
    engine::ImageProcessor& engine = room.engine;
    auto& rolls = room.rolls;
    // Builds a reference whose values follow v, flagged when v > 0.5. For example, v = 0.2 gives
    // base {0.2, 0.5, 0.3}, wp 1.4 and the flag off.
    auto ref = [](float v) {
        engine::DensityAnalysis a;
        a.base = {v, 0.5f, 0.3f};
        a.ctrlX = {{0, v}, {0, 1}, {0, 1}};
        a.ctrlY = {{0, 1.1f}, {0, v}, {0, 0.9f}};
        a.bp = 0.05f;
        a.wp = 1.2f + v;
        return engine::RollReference{a, v > 0.5f, "id", "f.tif"};
    };

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int round = 0; round < 10; ++round) {
            engine::RollRefMap all;
            // Each round replaces the whole map with m0–m59. For example, round 3 gives m5 the
            // value 0.185.
            for (int r = 0; r < 60; ++r) all.emplace("m" + std::to_string(r), ref(float(round * 60 + r) / 1000));
            engine.setRollRefs(std::move(all));
            rolls->saveRollRefs();
        }
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string roll = "m" + std::to_string((t * 7 + i) % 70);  // some not in the map
                // Every fourth step removes the roll's reference. The other steps set one from i /
                // 50.
                if (i % 4 == 3) engine.setRollReference(std::nullopt, roll);
                else engine.setRollReference(ref(float(i) / 50), roll);
                rolls->saveRollRefs();
            }
        });
    for (auto& t : threads) t.join();
    rolls->flush();

    const std::string text = *platform::readFile(data / "roll-refs.json");
    auto refs = json::parse(text);
    ASSERT_TRUE(refs);
    EXPECT_EQ(engine::rollRefsFromJson(*refs), engine.allRollRefs());
    // Writing the parsed map again gives the same text, so the file is in the form `json::write`
    // produces.
    EXPECT_EQ(*json::write(*refs), text);
}
