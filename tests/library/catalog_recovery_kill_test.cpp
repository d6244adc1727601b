// A process killed at any moment of the start-up recovery of a damaged
// catalog loses no photo and no notice: the starts that follow show every
// photo, keep them through their saves and backup rotations, the first of
// them tells the page of the recovery, and the damaged file survives. The
// kills strike at every moment between two of the recovery's changes on
// disk, and halfway through each of its writes, one kill per moment: the
// same moments on every run, however loaded the machine.
#include "library/Catalog.h"
#include "platform/files.h"
#include "tests/library/CatalogFixture.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/KilledChild.h"
#include "tests/support/TempHome.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDirVar = "ORV_RECOVERY_KILL_DIR";
constexpr const char* kFdVar = "ORV_RECOVERY_KILL_FD";
constexpr const char* kAtVar = "ORV_RECOVERY_KILL_AT";
// A catalog of some size, so a torn write leaves a long half behind; the
// moments of the kills come from the recovery's own steps, not from how long
// it takes, so a larger catalog would only make every start slower.
constexpr std::size_t kPhotos = 1000;
constexpr int kStartsAfter = 3;

// Run as a child process by the test below: one start, which finds the
// damaged catalog and recovers it, killed at one moment of it (none: it
// runs to the end). It says on the pipe when the load begins ('s'), each
// moment it passes ('m') and when it has ended ('e').
TEST(CatalogRecoveryKill, ChildStart) {
    const char* dir = std::getenv(kDirVar);
    const char* fd = std::getenv(kFdVar);
    const char* at = std::getenv(kAtVar);
    if (!dir || !fd || !at) GTEST_SKIP() << "started by KilledAtEveryMomentOfTheRecovery";
    const int out = std::atoi(fd);
    // Its beginning and end, and the moments of every file it sets aside or
    // writes: every change the recovery makes on disk lies between two.
    test::FileKillMoments moments(out, std::atoi(at));
    Catalog catalog(CatalogOptions{
        .dataDir = dir,
        .systemLog = [](const std::string&) {},
        .writeFile = [&](const fs::path& p, std::string_view b) { return moments.write(p, b); },
        .setAside = [&](const fs::path& p, const std::string& suffix) { return moments.setAside(p, suffix); }});
    moments.say('s');
    moments.pass();
    catalog.loadCatalogFromDisk();
    moments.pass();
    moments.say('e');
    std::_Exit(0);
}

// Starts the child, to be killed at moment `killAt` (0: never), and returns
// once it is about to load.
test::KilledChild startChild(const fs::path& dir, int killAt) {
    return test::KilledChild::startKilledAt("CatalogRecoveryKill.ChildStart", kFdVar, kAtVar, killAt,
                                            {{kDirVar, dir.string()}});
}

TEST(CatalogRecoveryKill, KilledAtEveryMomentOfTheRecovery) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    const std::string good = test::fixtureCatalogText(kPhotos);
    // A write torn halfway: the kind of damage a power cut leaves.
    const std::string damaged = good.substr(0, good.size() / 2);
    std::vector<PhotoRecord> expected;
    expected.reserve(kPhotos);
    for (std::size_t i = 0; i < kPhotos; ++i) expected.push_back(test::fixtureRecord(i));

    // Where the photos wait: in bak1, or in bak2 beside the empty bak1 an
    // older start wrote when it restored nothing.
    struct Layout {
        const char* what;
        bool emptyBak1;
    };
    for (const Layout layout : {Layout{"photos in bak1", false}, Layout{"empty bak1, photos in bak2", true}}) {
        SCOPED_TRACE(layout.what);
        auto prepare = [&] {
            for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
            test::putFile(dir / "catalog.json", damaged);
            if (layout.emptyBak1) {
                test::putFile(dir / "catalog.json.bak1", "{\"photos\":[]}");
                test::putFile(dir / "catalog.json.bak2", good);
            } else {
                test::putFile(dir / "catalog.json.bak1", good);
            }
        };

        // An unhurried recovery counts its moments.
        prepare();
        test::KilledChild first = startChild(dir, 0);
        const auto [moments, ended] = first.drain();
        ASSERT_EQ(first.reap(), 0);
        ASSERT_TRUE(ended);
        // At least the beginning and the end, the damaged file set aside,
        // and the notice and the restored catalog written.
        ASSERT_GE(moments, 2 + 2 + 2 * 3);

        auto quiet = [](const std::string&) {};
        for (int k = 1; k <= moments; ++k) {
            SCOPED_TRACE("killed at moment " + std::to_string(k) + " of " + std::to_string(moments));
            prepare();
            test::KilledChild child = startChild(dir, k);
            ASSERT_NO_FATAL_FAILURE(test::expectKilledAt(child, k));

            for (int start = 0; start < kStartsAfter; ++start) {
                SCOPED_TRACE("start " + std::to_string(start));
                Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = quiet});
                catalog.loadCatalogFromDisk();
                auto photos = catalog.store().snapshot();
                ASSERT_EQ(photos.size(), kPhotos);
                for (std::size_t i = 0; i < kPhotos; ++i) ASSERT_EQ(*photos[i], expected[i]) << i;
                // The page hears of the recovery at the first start after
                // the kill, however far the killed one got, and shows it;
                // the next start says nothing.
                if (start < 2) {
                    const std::string listing = catalog.catalogToJSON();
                    EXPECT_EQ(listing.find("\"recovery\":{\"type\":\"backup\"") != std::string::npos, start == 0);
                    catalog.recoveryNoticeShown();
                }
                catalog.flushCatalogSave();  // as at quit
            }
            // The backups hold the photos (bak2 too, when the photos came
            // from it), and the damaged bytes are still on disk.
            for (const char* backup : {"catalog.json.bak1", "catalog.json.bak2"}) {
                if (!layout.emptyBak1 && std::string(backup) == "catalog.json.bak2") continue;
                CatalogFileRead read = readCatalogFile(dir / backup);
                ASSERT_EQ(read.state, CatalogFileState::Usable) << backup;
                EXPECT_EQ(read.records.size(), kPhotos) << backup;
            }
            bool damagedKept = false;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().starts_with("catalog.json.corrupto-") &&
                    fs::file_size(e.path()) == damaged.size())
                    damagedKept = damagedKept || test::fileText(e.path()) == damaged;
            EXPECT_TRUE(damagedKept);
        }
    }
}

}  // namespace
}  // namespace orv::library
