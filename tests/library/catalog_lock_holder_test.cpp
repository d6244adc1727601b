// The data folder's lock held by another process at the load: a copy whose
// quit has ended but whose process lingers (its main thread gone, a thread
// of it still inside a read) is waited for within a bound; one at work is
// asked again and again, and what this session made meanwhile is written as
// soon as the lock is ours, without a change ever answered as saved before.
// The other process is a child of the test that holds catalog.lock as ours
// do (an flock), ending when the test lets it.
#include "library/photos/PhotoOps.h"
#include "platform/files.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/CatalogLockHolderChild.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace orv::library {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

using test::LockHolder;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::optional<std::int64_t> ratingIn(const std::optional<std::string>& text, const std::string& id) {
    auto v = json::parse(text.value_or(""));
    if (!v || !v->is_object()) return std::nullopt;
    for (const auto& p : v->as_object().at("photos").as_array())
        if (p.at("id") == bj::string(id) && p.as_object().contains("rating")) return p.at("rating").as_int64();
    return std::nullopt;
}

TEST(CatalogLockHolder, ACopyWhoseQuitHasEndedIsWaitedForAtTheLoad) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    test::putFile(dir / "catalog.json", R"({"photos":[{"id":"A","path":"/a.tif"}]})");
    LockHolder holder(dir, true);
    // The share answers a moment after the launch: the lingering copy ends.
    std::thread answers([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.letGo();
    });
    test::LogLines log;
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = log.sink()});
    catalog.loadCatalogFromDisk();
    answers.join();
    EXPECT_TRUE(catalog.holdsDataFolderLock());
    EXPECT_FALSE(catalog.writesRefused());
    EXPECT_TRUE(log.has("pid " + std::to_string(holder.pid()) + ") aún tiene el catálogo")) << "the wait is said";
    catalog.store().write("A", [](PhotoRecord& r) { r["rating"] = 3; });
    EXPECT_TRUE(catalog.flushCatalogSave());
    EXPECT_EQ(ratingIn(test::fileText(dir / "catalog.json"), "A"), 3);
}

TEST(CatalogLockHolder, ASessionRefusedTheCatalogWritesWhatItMadeOnceTheLockIsFree) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    test::putFile(dir / "catalog.json", R"({"photos":[{"id":"A","path":"/a.tif"}]})");
    LockHolder holder(dir, false);
    test::PageLog page;
    Catalog catalog(CatalogOptions{.dataDir = dir, .callPage = page.caller(), .systemLog = [](const std::string&) {}});
    const auto launched = Clock::now();
    catalog.loadCatalogFromDisk();
    EXPECT_LT(Clock::now() - launched, std::chrono::seconds(3)) << "a copy at work is not waited for";
    ASSERT_TRUE(catalog.writesRefused());

    // Kept in memory, never answered as saved (the bridge adds the note to
    // the reply of every action that changes the catalog), and said in both
    // languages.
    EXPECT_EQ(updatePhotoMeta(catalog, "A", "rating", "4"), (bj::object{{"updated", true}}));
    const auto note = catalog.keptNotSavedNote();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->at("saved"), bj::value(false)) << bj::serialize(*note);
    EXPECT_FALSE(note->contains("error")) << "a change kept is no failure for the page";
    EXPECT_NE(note->at("notSaved").as_string().find("is using this catalog"), bj::string::npos) << bj::serialize(*note);
    catalog.waitUntilSaved();
    bool saidInBoth = false;
    for (const auto& [function, args] : page.take())
        if (function == "_orvGuardadoFallido") {
            const auto a = json::parse(args)->as_array();
            EXPECT_NE(a.at(1).at("es").as_string().find("usa este catálogo"), bj::string::npos) << args;
            EXPECT_EQ(a.at(1).at("en").as_string().find("catalog: another copy (pid " + std::to_string(holder.pid()) + ")"),
                      0u)
                << args;
            saidInBoth = true;
        }
    EXPECT_TRUE(saidInBoth);
    EXPECT_EQ(ratingIn(test::fileText(dir / "catalog.json"), "A"), std::nullopt);

    // The other copy writes its catalog as it quits, and lets go.
    test::putFile(dir / "catalog.json", R"({"photos":[{"id":"A","path":"/a.tif"},{"id":"B","path":"/b.tif"}]})");
    holder.letGo();
    EXPECT_TRUE(eventually([&] { return ratingIn(test::fileText(dir / "catalog.json"), "A") == 4; },
                           std::chrono::seconds(30)))
        << "what the session made is written once the lock is ours";
    EXPECT_TRUE(catalog.holdsDataFolderLock());
    EXPECT_FALSE(catalog.writesRefused());
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& [function, args] : page.take())
                if (function == "_orvGuardadoOK") return true;
            return false;
        },
        std::chrono::seconds(30)))
        << "the page hears that the catalog is saved again";
    // What the other copy wrote meanwhile is kept beside, not lost.
    bool kept = false;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find("otra-copia") != std::string::npos)
            kept = test::idsOfCatalogText(test::fileText(e.path())) == std::vector<std::string>{"A", "B"};
    EXPECT_TRUE(kept);
    EXPECT_EQ(updatePhotoMeta(catalog, "A", "rating", "5"), (bj::object{{"updated", true}}));
    EXPECT_FALSE(catalog.keptNotSavedNote());
}


std::vector<fs::path> keptBesideOtherCopy(const fs::path& dir) {
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find("otra-copia") != std::string::npos) kept.push_back(e.path());
    return kept;
}

// What the other copy did to catalog.json while this session waited: a copy
// is kept beside only when the text differs from what this session read;
// the session's own change is written in every case.
TEST(CatalogLockHolder, ACopyIsKeptBesideOnlyWhenTheOtherCopyChangedTheCatalog) {
    const std::string first = R"({"photos":[{"id":"A","path":"/a.tif"}]})";
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> otherCopy;
        bool keptBeside;
    };
    const Case cases[] = {
        {"touched nothing", [](const fs::path&) {}, false},
        // As its quit does: what it read written again, under a new inode.
        {"wrote the same catalog again",
         [&](const fs::path& file) { ASSERT_TRUE(platform::writeFileAtomic(file, first).ok); }, false},
        {"wrote a photo more",
         [](const fs::path& file) {
             ASSERT_TRUE(
                 platform::writeFileAtomic(file, R"({"photos":[{"id":"A","path":"/a.tif"},{"id":"B","path":"/b.tif"}]})")
                     .ok);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const fs::path dir = home.dir("data");
        test::putFile(dir / "catalog.json", first);
        LockHolder holder(dir, false);
        test::PageLog page;
        Catalog catalog(CatalogOptions{.dataDir = dir, .callPage = page.caller(), .systemLog = [](const std::string&) {}});
        catalog.loadCatalogFromDisk();
        ASSERT_TRUE(catalog.writesRefused());
        EXPECT_EQ(updatePhotoMeta(catalog, "A", "rating", "4"), (bj::object{{"updated", true}}));
        catalog.waitUntilSaved();
        c.otherCopy(dir / "catalog.json");
        holder.letGo();
        ASSERT_TRUE(eventually([&] { return ratingIn(test::fileText(dir / "catalog.json"), "A") == 4; },
                               std::chrono::seconds(30)))
            << "the session's change is written once the lock is ours";
        const auto kept = keptBesideOtherCopy(dir);
        const auto report = catalog.recoveryReport();
        if (!c.keptBeside) {
            EXPECT_TRUE(kept.empty()) << kept.front();
            EXPECT_FALSE(report && report->contains("otherCopy")) << bj::serialize(*report);
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test::idsOfCatalogText(test::fileText(kept[0])), (std::vector<std::string>{"A", "B"}));
        // Said where it is, with the next listing, and kept for it on disk
        // until the page has shown it; the page is told to list again.
        ASSERT_TRUE(report);
        EXPECT_EQ(report->at("otherCopy"), bj::value(kept[0].string())) << bj::serialize(*report);
        auto notice = json::parse(test::fileText(dir / Catalog::kRecoveryNoticeFile).value_or(""));
        ASSERT_TRUE(notice && notice->is_object());
        EXPECT_EQ(notice->at("otherCopy"), bj::value(kept[0].string()));
        EXPECT_TRUE(eventually(
            [&] {
                for (const auto& [function, args] : page.take())
                    if (function == "_orvGuardadoOK") return true;
                return false;
            },
            std::chrono::seconds(30)));
        // A launch before the page showed it says it again.
        Catalog next(CatalogOptions{.dataDir = home.dir("data"), .systemLog = [](const std::string&) {}});
        catalog.releaseDataFolderLock();
        next.loadCatalogFromDisk();
        auto listing = json::parse(next.catalogToJSON());
        ASSERT_TRUE(listing && listing->is_object());
        ASSERT_TRUE(listing->as_object().contains("recovery")) << "said again at the next launch";
        EXPECT_EQ(listing->at("recovery").at("otherCopy"), bj::value(kept[0].string()));
    }
}

// A lock file no copy can hold: the refusal says what it is, with its path,
// promises no later save and asks for the lock no more; nothing is written
// through it, so a file of the user's it names stays whole.
TEST(CatalogLockHolder, ALockFileNoCopyCanHoldIsSaidForWhatItIsAndLeftAsItIs) {
    const std::string notes = "notas de revelado\n";
    struct Case {
        const char* what;
        std::function<void(const fs::path& lock, const fs::path& mine)> make;
        const char* es;
        const char* en;
    };
    const Case cases[] = {
        {"a second name of a file of the user's",
         [&](const fs::path& lock, const fs::path& mine) {
             test::putFile(mine, notes);
             fs::create_hard_link(mine, lock);
         },
         "tiene otro nombre además de este", "it has another name besides this one"},
        {"a link to a file of the user's",
         [&](const fs::path& lock, const fs::path& mine) {
             test::putFile(mine, notes);
             fs::create_symlink(mine, lock);
         },
         "es un enlace", "it is a link"},
        {"a dangling link", [](const fs::path& lock, const fs::path& mine) { fs::create_symlink(mine, lock); },
         "es un enlace", "it is a link"},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, "es una carpeta",
         "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const fs::path dir = home.dir("data");
        const fs::path lock = dir / DataFolderLock::kFileName, mine = home.dir("work") / "mis-notas.txt";
        test::putFile(dir / "catalog.json", R"({"photos":[{"id":"A","path":"/a.tif"}]})");
        c.make(lock, mine);
        const auto kind = fs::symlink_status(lock).type();
        const bool mineThere = fs::exists(fs::symlink_status(mine));
        Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
        catalog.loadCatalogFromDisk();
        ASSERT_TRUE(catalog.writesRefused());
        EXPECT_FALSE(catalog.holdsDataFolderLock());
        EXPECT_EQ(updatePhotoMeta(catalog, "A", "rating", "4"), (bj::object{{"updated", true}}));
        const auto note = catalog.keptNotSavedNote();
        ASSERT_TRUE(note);
        const std::string es(note->at("notSavedWhy").at("es").as_string()),
            en(note->at("notSavedWhy").at("en").as_string()), said(note->at("notSaved").as_string());
        EXPECT_NE(es.find(lock.string() + ": " + c.es), std::string::npos) << es;
        EXPECT_NE(en.find(lock.string() + ": " + c.en), std::string::npos) << en;
        EXPECT_EQ(said.find("Not saved: "), 0u) << said;
        for (const std::string& words : {es, en, said}) {
            EXPECT_EQ(words.find("another copy"), std::string::npos) << words;
            EXPECT_EQ(words.find("otra instancia"), std::string::npos) << words;
            EXPECT_EQ(words.find("as soon as"), std::string::npos) << "no later save is promised: " << words;
            EXPECT_EQ(words.find("en cuanto"), std::string::npos) << words;
        }
        EXPECT_EQ(note->at("savedLater"), bj::value(false));
        EXPECT_FALSE(catalog.changesAwaitLock()) << "a quit has nothing to wait for";
        EXPECT_FALSE(catalog.flushCatalogSave());
        EXPECT_EQ(ratingIn(test::fileText(dir / "catalog.json"), "A"), std::nullopt);
        EXPECT_EQ(fs::symlink_status(lock).type(), kind);
        if (mineThere) EXPECT_EQ(test::fileText(mine), notes) << "the user's file is whole";
        else EXPECT_FALSE(fs::exists(fs::symlink_status(mine))) << "nothing was made where the link leads";
    }
}

}  // namespace
}  // namespace orv::library
