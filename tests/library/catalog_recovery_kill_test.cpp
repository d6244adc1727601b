// A process killed at any moment of the start-up recovery of a damaged
// catalog loses no photo and no notice: the starts that follow show every
// photo, keep them through their saves and backup rotations, the first of
// them tells the page of the recovery, and the damaged file survives.
#include "library/Catalog.h"
#include "tests/library/CatalogFixture.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orv::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDirVar = "ORV_RECOVERY_KILL_DIR";
constexpr const char* kFdVar = "ORV_RECOVERY_KILL_FD";
constexpr std::size_t kPhotos = 30000;
#ifdef __SANITIZE_ADDRESS__
// The plain build spreads eight kills over the recovery; under the memory
// sanitizer, where a start takes several times as long, three reach the same
// code for its memory faults.
constexpr int kKills = 3;
#else
constexpr int kKills = 8;
#endif
constexpr int kStartsAfter = 3;

// Run as a child process by the test below: one start, which finds the
// damaged catalog and recovers it. It says on the pipe when the load begins
// and when it has ended.
TEST(CatalogRecoveryKill, ChildStart) {
    const char* dir = std::getenv(kDirVar);
    const char* fd = std::getenv(kFdVar);
    if (!dir || !fd) GTEST_SKIP() << "started by KilledAtEveryMomentOfTheRecovery";
    const int out = std::atoi(fd);
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    if (::write(out, "s", 1) != 1) std::_Exit(2);
    catalog.loadCatalogFromDisk();
    if (::write(out, "e", 1) != 1) std::_Exit(2);
    std::_Exit(0);
}

struct Child {
    pid_t pid = -1;
    int in = -1;  // the read end of the child's pipe

    // Starts the child and returns once it is about to load.
    static Child start(const fs::path& dir) {
        int fds[2];
        if (::pipe(fds) != 0) return {};
        Child c;
        c.pid = ::fork();
        if (c.pid == 0) {
            ::close(fds[0]);
            ::setenv(kDirVar, dir.c_str(), 1);
            ::setenv(kFdVar, std::to_string(fds[1]).c_str(), 1);
            const char* argv[] = {"/proc/self/exe", "--gtest_filter=CatalogRecoveryKill.ChildStart", nullptr};
            ::execv("/proc/self/exe", const_cast<char**>(argv));
            std::_Exit(127);
        }
        ::close(fds[1]);
        c.in = fds[0];
        c.expect('s');
        return c;
    }
    bool expect(char want) {
        char got = 0;
        return ::read(in, &got, 1) == 1 && got == want;
    }
    void kill() { ::kill(pid, SIGKILL); }
    void reap() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(in);
    }
};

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
    // The second differs only in the backup read, so fewer kills cover it.
    struct Layout {
        const char* what;
        bool emptyBak1;
        int kills;
    };
    for (const Layout layout : {Layout{"photos in bak1", false, kKills},
                                Layout{"empty bak1, photos in bak2", true, (kKills + 1) / 2}}) {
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

        // How long an unhurried recovery takes here, from the start of the
        // load to its end: the kills are spread over that window.
        prepare();
        Child first = Child::start(dir);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(first.expect('e'));
        const auto window = std::chrono::steady_clock::now() - began;
        first.reap();

        auto quiet = [](const std::string&) {};
        for (int k = 0; k < layout.kills; ++k) {
            SCOPED_TRACE("kill " + std::to_string(k));
            prepare();
            Child child = Child::start(dir);
            std::this_thread::sleep_for(window * (k + 0.5) / layout.kills);
            child.kill();
            child.reap();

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
