// An import that does not end normally: the program quits in the middle, the
// final catalog write fails, the system has no thread to give, or a second
// process opens the same data folder meanwhile. In every case each record on
// disk keeps its thumbnail and no thumbnail outlives the next start without
// a record.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <system_error>

#include "library/import/Importer.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using namespace orv;
using namespace orv::test;

namespace {

std::vector<std::string> pictures(const fs::path& dir, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(writePicture(dir, "f" + std::to_string(i), Kind::png, Polarity::positive, 40, 30).string());
    return paths;
}

std::set<std::string> thumbnailFiles() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(library::thumbnailDir()))
        if (e.path().extension() == ".jpg") names.insert(e.path().stem().string());
    return names;
}

std::size_t journals() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(library::thumbnailDir()))
        if (e.path().filename().string().rfind("import-", 0) == 0) ++n;
    return n;
}

std::set<std::string> idsOnDisk() {
    auto ids = idsOfCatalogText(platform::readFile(platform::dataDir() / "catalog.json"));
    return ids ? std::set<std::string>(ids->begin(), ids->end()) : std::set<std::string>{};
}

// The next start of the program: a new catalog read from disk that recovers
// the interrupted imports.
void nextStart() {
    LoadedCatalog next;
    ASSERT_TRUE(next.catalog->holdsDataFolderLock());
    library::Importer(*next.catalog, next.engine).recoverInterruptedImports();
}

}  // namespace

TEST(ImportInterruption, ASecondProcessDuringAnImportLeavesEveryThumbnail) {
    TempHome home;
    LoadedCatalog lc;
    const auto paths = pictures(home.dir("r"), 6);
    bool secondRan = false, secondHeldLock = true;
    library::ImportRequest req{.paths = paths, .modo = "pos"};
    // Every file is in the first catalog's memory, none on disk yet: the
    // moment a second process would see the journal and a catalog without them.
    req.alTerminar = [&](const std::vector<library::PhotoRecord>&) {
        LoadedCatalog second;
        secondHeldLock = second.catalog->holdsDataFolderLock();
        library::Importer(*second.catalog, second.engine).recoverInterruptedImports();
        secondRan = true;
    };
    library::Importer importer(*lc.catalog, lc.engine, {.threads = 2, .saveEvery = 100});
    importer.importFiles(req, {});
    ASSERT_TRUE(secondRan);
    EXPECT_FALSE(secondHeldLock);
    const auto snapshot = lc.catalog->store().snapshot();
    ASSERT_EQ(snapshot.size(), 6u);
    for (const auto& r : snapshot) EXPECT_TRUE(fs::exists(std::string(r->at("thumbnail").as_string())));
    EXPECT_EQ(journals(), 0u);
}

// A quit raised after the third file: nothing is answered, the records
// committed so far are written by the quit's flush, and the next start keeps
// exactly their thumbnails.
TEST(ImportInterruption, AQuitMidwayIsCleanedUpAtTheNextStart) {
    TempHome home;
    std::set<std::string> committed;
    {
        LoadedCatalog lc;
        const auto paths = pictures(home.dir("r"), 12);
        std::atomic<bool> stop{false};
        bool answered = false;
        library::ImportEvents ev;
        ev.stop = &stop;
        ev.progress = [&](int position, int) {
            if (position == 3) stop = true;
        };
        ev.reply = [&](std::string) { answered = true; };
        library::Importer importer(*lc.catalog, lc.engine, {.threads = 4, .saveEvery = 100});
        importer.importFiles({.paths = paths, .modo = "pos"}, ev);
        EXPECT_FALSE(answered);
        EXPECT_EQ(lc.catalog->store().size(), 3u);
        EXPECT_EQ(journals(), 1u);
        ASSERT_TRUE(lc.catalog->flushCatalogSave());  // what the quit does
        for (const auto& r : lc.catalog->store().snapshot()) committed.insert(std::string(r->at("id").as_string()));
    }
    nextStart();
    EXPECT_EQ(idsOnDisk(), committed);
    EXPECT_EQ(thumbnailFiles(), committed);
    EXPECT_EQ(journals(), 0u);
}

TEST(ImportInterruption, AFailedFinalWriteKeepsTheJournalForTheNextStart) {
    TempHome home;
    {
        std::atomic<bool> failWrites{false};
        library::CatalogOptions o;
        o.systemLog = [](const std::string&) {};
        o.saveDelayMs = 0;
        o.writeFile = [&](const fs::path& p, std::string_view text) {
            if (failWrites) return platform::WriteResult{false, "disco lleno"};
            return platform::writeFileAtomic(p, text);
        };
        library::Catalog catalog(std::move(o));
        catalog.loadCatalogFromDisk();
        engine::ImageProcessor engine;
        library::ImportRequest req{.paths = pictures(home.dir("r"), 4), .modo = "pos"};
        req.alTerminar = [&](const std::vector<library::PhotoRecord>&) { failWrites = true; };
        library::Importer(catalog, engine, {.threads = 2, .saveEvery = 100}).importFiles(req, {});
        EXPECT_EQ(catalog.store().size(), 4u);
        EXPECT_EQ(thumbnailFiles().size(), 4u);
        EXPECT_EQ(journals(), 1u);
    }
    nextStart();
    EXPECT_TRUE(idsOnDisk().empty());
    EXPECT_TRUE(thumbnailFiles().empty());
    EXPECT_EQ(journals(), 0u);
}

// The second file worker cannot be started: the import raises (its job's
// barrier answers the page), after joining the worker it did start and
// removing what that worker made; nothing reaches the catalog.
TEST(ImportInterruption, NoThreadForAWorkerRaisesAndLeavesNothingBehind) {
    TempHome home;
    LoadedCatalog lc;
    int started = 0;
    library::ImporterOptions opt{.threads = 3, .saveEvery = 100};
    opt.startThread = [&](std::function<void()> fn) {
        if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(fn));
    };
    library::Importer importer(*lc.catalog, lc.engine, opt);
    EXPECT_THROW(importer.importFiles({.paths = pictures(home.dir("r"), 5), .modo = "pos"}, {}), std::system_error);
    EXPECT_EQ(lc.catalog->store().size(), 0u);
    EXPECT_TRUE(thumbnailFiles().empty());
    EXPECT_EQ(journals(), 0u);
}
