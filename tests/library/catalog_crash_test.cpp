// A process killed at any moment of a save leaves catalog.json readable, with
// either the content before that save or after it.
#include "library/Catalog.h"
#include "tests/library/CatalogFixture.h"
#include "tests/support/TempHome.h"

#include <csignal>
#include <fstream>
#include <optional>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orv::library {
namespace {

constexpr const char* kDirVar = "ORV_CATALOG_CRASH_DIR";
constexpr std::size_t kPhotos = 5000;

// Run as a child process by the test below: 200 saves, each of the whole
// catalog with every record marked with the save's generation.
TEST(CatalogCrash, ChildSaver) {
    const char* dir = std::getenv(kDirVar);
    if (!dir) GTEST_SKIP() << "started by KilledAtRandomMomentsDuringSaves";
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    if (catalog.store().size() == 0) {
        std::vector<PhotoRecord> records;
        for (std::size_t i = 0; i < kPhotos; ++i) {
            records.push_back(test::fixtureRecord(i));
            records.back()["gen"] = 0;
        }
        catalog.store().replace(std::move(records));
    }
    std::int64_t gen = catalog.store().snapshot().front()->at("gen").as_int64();
    for (int k = 0; k < 200; ++k) {
        ++gen;
        catalog.store().changeWhere([](const PhotoRecord&) { return true; }, [&](PhotoRecord& r) { r["gen"] = gen; });
        catalog.flushCatalogSave();
    }
    std::_Exit(0);
}

TEST(CatalogCrash, KilledAtRandomMomentsDuringSaves) {
    test::TempHome home;
    const auto dir = home.dir("data");
    std::mt19937 rng(20240501);
    std::uniform_int_distribution<int> delayMs(20, 1500);
    std::int64_t lastGen = -1;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv(kDirVar, dir.c_str(), 1);
            const char* argv[] = {"/proc/self/exe", "--gtest_filter=CatalogCrash.ChildSaver", nullptr};
            ::execv("/proc/self/exe", const_cast<char**>(argv));
            std::_Exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        CatalogFileRead read = readCatalogFile(dir / "catalog.json");
        if (read.state == CatalogFileState::Missing) {
            EXPECT_EQ(lastGen, -1) << "a catalog once written disappeared";
            continue;
        }
        ASSERT_EQ(read.state, CatalogFileState::Usable);
        ASSERT_EQ(read.records.size(), kPhotos);
        const std::int64_t gen = read.records.front().at("gen").as_int64();
        for (const auto& r : read.records) ASSERT_EQ(r.at("gen").as_int64(), gen);  // one save, whole
        EXPECT_GE(gen, lastGen);  // never older than what an earlier round left
        lastGen = gen;
        EXPECT_EQ(read.records[17], [&] {
            PhotoRecord expect = test::fixtureRecord(17);
            expect["gen"] = gen;
            return expect;
        }());
    }
    // Temporary files of killed writes are removed by the next load.
    Catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}}).loadCatalogFromDisk();
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Writes killed before their rename leave temporaries in the data folder and
// in the folders of files made for the photos; the next start clears them
// and nothing else. A second instance, whose lock is refused, touches none.
TEST(CatalogCrash, TheNextStartClearsTemporariesOfKilledWrites) {
    namespace fs = std::filesystem;
    struct Entry {
        const char* path;
        bool leftover;
    };
    const std::vector<Entry> entries{
        {"thumbs/.0A1B2C3D-0000-4000-8000-000000000001.jpg.tmp-Xy12Ab", true},
        {"thumbs/.regen-v5.json.tmp-a1b2c3", true},
        {"baked/.0A1B2C3D-0000-4000-8000-000000000001.tiff.tmp-Q9w8E7", true},
        {"featureprints/.0A1B2C3D-0000-4000-8000-000000000001.fp.tmp-zzzzzz", true},
        {".roll-refs.json.tmp-abcdef", true},
        {".catalog.json.tmp-123456", true},
        {"thumbs/0A1B2C3D-0000-4000-8000-000000000001.jpg", false},
        {"thumbs/import-1.pendiente.json", false},
        {"thumbs/notes.tmp-keep", false},
        {"thumbs/.hidden.tmp-toolongname", false},
        {"baked/0A1B2C3D-0000-4000-8000-000000000001.tiff", false},
        {"roll-refs.json", false},
    };
    for (bool secondInstance : {false, true}) {
        SCOPED_TRACE(secondInstance ? "second instance" : "first instance");
        test::TempHome home;
        const fs::path dir = home.dir("data");
        for (const Entry& e : entries) {
            fs::create_directories((dir / e.path).parent_path());
            std::ofstream(dir / e.path) << "x";
        }
        auto quiet = [](const std::string&) {};
        std::optional<Catalog> holder;
        if (secondInstance) {
            holder.emplace(CatalogOptions{.dataDir = dir, .systemLog = quiet});
            holder->loadCatalogFromDisk();
            for (const Entry& e : entries) std::ofstream(dir / e.path) << "x";  // made again
        }
        Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = quiet});
        catalog.loadCatalogFromDisk();
        for (const Entry& e : entries)
            EXPECT_EQ(fs::exists(dir / e.path), secondInstance || !e.leftover) << e.path;
    }
}

}  // namespace
}  // namespace orv::library
