// The data folder's lock held by another process at the load: a copy whose
// quit has ended but whose process lingers (its main thread gone, a thread
// of it still inside a read) is waited for within a bound; one at work is
// asked again and again, and what this session made meanwhile is written as
// soon as the lock is ours, without a change ever answered as saved before.
// The other process is a child of the test that holds catalog.lock as ours
// do (an flock), ending when the test lets it.
#include "library/photos/PhotoOps.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/CatalogLockHolderChild.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

}  // namespace
}  // namespace orv::library
