// A start killed at any moment while it sets a damaged roll store aside
// loses none of its good entries: each store's own name holds a whole file
// at every moment, so the starts that follow find the good references,
// colours and profiles, keep them through their own loads, and the damaged
// bytes are still on disk, kept once. The kills strike before and after
// every second name the start gives a file and every write, and halfway
// through each write, one kill per moment: the same moments on every run,
// however loaded the machine.
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/rolls/Rolls.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/KilledChild.h"
#include "tests/support/TempHome.h"
#include "tests/support/roll_fixtures.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::library {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;

constexpr const char* kDirVar = "ORV_ROLLS_KILL_DIR";
constexpr const char* kFdVar = "ORV_ROLLS_KILL_FD";
constexpr const char* kAtVar = "ORV_ROLLS_KILL_AT";
constexpr int kStartsAfter = 3;

// The three stores, each with good entries beside one that does not decode.
struct Stores {
    bj::value goodRef = engine::RollReference{test::rollAnalysis(0.1f, 0.8f), true, "g0", "g0.tif"}.toJson();
    bj::value goodColor = engine::PooledColor{2, 0.5f, engine::FloatRows(3, std::vector<float>(12)), 6}.toJson();
    bj::value goodProfile = engine::EmulsionProfile{"Gold", test::rollAnalysis(0.1f, 0.7f), false}.toJson();
    std::string refs = *json::write(bj::object{{"bueno", goodRef}, {"malo", {{"syncExposure", 1}}}});
    std::string colors = *json::write(bj::object{{"bueno", goodColor}, {"malo", bj::object{}}});
    std::string profiles = *json::write(bj::array{goodProfile, bj::object{{"name", "Roto"}}});

    void put(const fs::path& dir) const {
        test::putFile(dir / "roll-refs.json", refs);
        test::putFile(dir / "roll-colors.json", colors);
        test::putFile(dir / "emulsion-profiles.json", profiles);
    }
};

// Run as a child process by the test below: one start, killed at one
// moment of it (none: it runs to the end). It says on the pipe when the
// load begins ('s'), each moment it passes ('m') and when it has ended ('e').
TEST(RollStoresKill, ChildStart) {
    const char* dir = std::getenv(kDirVar);
    const char* fd = std::getenv(kFdVar);
    const char* at = std::getenv(kAtVar);
    if (!dir || !fd || !at) GTEST_SKIP() << "started by KilledAtEveryMomentOfSettingAside";
    test::FileKillMoments moments(std::atoi(fd), std::atoi(at));
    engine::ImageProcessor engine;
    auto catalog = std::make_shared<Catalog>(
        CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}, .engine = &engine});
    RollsOptions options;
    options.systemLog = [](const std::string&) {};
    options.writeFile = [&](const fs::path& p, std::string_view b) { return moments.write(p, b); };
    options.setAside = [&](const fs::path& p, const std::string& suffix) { return moments.setAside(p, suffix); };
    auto rolls = std::make_shared<Rolls>(catalog, engine, options);
    moments.say('s');
    moments.pass();
    catalog->loadCatalogFromDisk();
    moments.pass();
    moments.say('e');
    std::_Exit(0);
}

test::KilledChild startChild(const fs::path& dir, int killAt) {
    return test::KilledChild::startKilledAt("RollStoresKill.ChildStart", kFdVar, kAtVar, killAt,
                                            {{kDirVar, dir.string()}});
}

std::vector<fs::path> keptAside(const fs::path& dir, const std::string& file) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(file + ".corrupto-")) out.push_back(e.path());
    return out;
}

TEST(RollStoresKill, KilledAtEveryMomentOfSettingAside) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    const Stores stores;
    auto prepare = [&] {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        stores.put(dir);
    };

    // An unhurried start counts its moments.
    prepare();
    test::KilledChild first = startChild(dir, 0);
    const auto [moments, ended] = first.drain();
    ASSERT_EQ(first.reap(), 0);
    ASSERT_TRUE(ended);
    // The beginning and the end, and for each of the three stores its
    // second name and the write of what it kept.
    ASSERT_GE(moments, 2 + 3 * (2 + 3));

    for (int k = 1; k <= moments; ++k) {
        SCOPED_TRACE("killed at moment " + std::to_string(k) + " of " + std::to_string(moments));
        prepare();
        test::KilledChild child = startChild(dir, k);
        ASSERT_NO_FATAL_FAILURE(test::expectKilledAt(child, k));
        // Not one moment without a file under each store's name.
        for (const char* file : {"roll-refs.json", "roll-colors.json", "emulsion-profiles.json"})
            EXPECT_TRUE(fs::exists(dir / file)) << file;

        for (int start = 0; start < kStartsAfter; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            engine::ImageProcessor engine;
            auto catalog = std::make_shared<Catalog>(
                CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}, .engine = &engine});
            RollsOptions options;
            options.systemLog = [](const std::string&) {};
            auto rolls = std::make_shared<Rolls>(catalog, engine, options);
            catalog->loadCatalogFromDisk();

            const auto ref = engine.rollReferenceForRoll("bueno");
            ASSERT_TRUE(ref);
            EXPECT_EQ(ref->toJson(), stores.goodRef);
            const auto color = engine.rollColorForRoll("bueno");
            ASSERT_TRUE(color);
            EXPECT_EQ(color->toJson(), stores.goodColor);
            const auto profiles = rolls->emulsionProfiles();
            ASSERT_EQ(profiles.size(), 2u);
            EXPECT_EQ(profiles[0].toJson(), stores.goodProfile);
            EXPECT_FALSE(profiles[1].analysis.convertible());

            // The stores as the start left them hold the good entries too.
            rolls->flush();
            auto refsFile = json::parse(test::fileText(dir / "roll-refs.json").value_or(""));
            ASSERT_TRUE(refsFile && refsFile->is_object());
            EXPECT_EQ(refsFile->at("bueno"), stores.goodRef);
            auto profilesFile = json::parse(test::fileText(dir / "emulsion-profiles.json").value_or(""));
            ASSERT_TRUE(profilesFile && profilesFile->is_array());
            EXPECT_EQ(profilesFile->at(0), stores.goodProfile);

            // The damaged bytes are kept, once.
            const std::pair<const char*, const std::string*> kept[] = {{"roll-refs.json", &stores.refs},
                                                                       {"roll-colors.json", &stores.colors},
                                                                       {"emulsion-profiles.json", &stores.profiles}};
            for (const auto& [file, text] : kept) {
                const auto aside = keptAside(dir, file);
                ASSERT_EQ(aside.size(), 1u) << file;
                EXPECT_EQ(test::fileText(aside[0]), *text) << file;
            }
        }
    }
}

}  // namespace
}  // namespace orv::library
