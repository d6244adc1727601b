// Save requests, failed writes and what the page is told.
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace orv::library {
namespace {

namespace fs = std::filesystem;

// The writeFile hook fails only the first two writes of catalog.json and passes every other write
// to writeFileAtomic, so each step below meets one known outcome.
TEST(CatalogSave, AFailedWriteIsReportedOnceAndTheNextGoodWriteClearsIt) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    test::PageLog page;
    std::atomic<int> failuresLeft{2};
    Catalog catalog(CatalogOptions{
        .dataDir = dir,
        .callPage = page.caller(),
        .systemLog = [](const std::string&) {},
        .writeFile =
            [&](const fs::path& p, std::string_view bytes) {
                if (failuresLeft > 0 && p.filename() == "catalog.json") {
                    --failuresLeft;
                    // A line break, quotes and a backslash in the message test how it is escaped
                    // into the page call.
                    return platform::WriteResult{false, "write: No space left on device\n\"quoted\" \\ path"};
                }
                return platform::writeFileAtomic(p, bytes);
            },
    });
    catalog.loadCatalogFromDisk();
    catalog.store().append(PhotoRecord{{"id", "A"}});

    struct Step { const char* expectFunction; const char* expectArgs; };
    // The page gets the Spanish text, then an object holding both languages, in which only the
    // "catálogo" prefix becomes "catalog".
    static constexpr const char* kFailed =
        R"(["catálogo: write: No space left on device \"quoted\" \\ path",)"
        R"({"es":"catálogo: write: No space left on device \"quoted\" \\ path",)"
        R"("en":"catalog: write: No space left on device \"quoted\" \\ path"}])";
    const Step steps[] = {
        // The message is one JSON string: quote and backslash escaped, the line break a blank.
        // The English beside, for a page shown in English.
        {"_orvGuardadoFallido", kFailed},
        {"_orvGuardadoFallido", kFailed},
        {"_orvGuardadoOK", "[]"},
        {nullptr, nullptr},  // later good writes tell the page nothing
    };
    // Each step asks for a save, waits for it, and takes every page call made since the previous
    // step.
    for (const auto& s : steps) {
        catalog.saveCatalogToDisk();
        catalog.waitUntilSaved();
        auto calls = page.take();
        // After the good write has already been reported, a later good write sends nothing.
        if (!s.expectFunction) { EXPECT_TRUE(calls.empty()); continue; }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, s.expectFunction);
        EXPECT_EQ(calls[0].second, s.expectArgs);
    }
    // The two failed writes lost nothing: the third one wrote A.
    EXPECT_EQ(test::idsOfCatalogText(test::fileText(dir / "catalog.json")), std::vector<std::string>{"A"});
}

TEST(CatalogSave, AStoreFailureIsClearedByTheNextCatalogWrite) {
    test::TempHome home;
    test::PageLog page;
    Catalog catalog(CatalogOptions{.dataDir = home.dir("data"), .callPage = page.caller(),
                                   .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    // Unlike the catalog prefix, "roll-refs" is the same under "es" and "en".
    catalog.avisarGuardadoFallido("roll-refs", "rename: Read-only file system");
    // The flush leads to a catalog write, and that write clears the failure reported for the other
    // store, which is the second call.
    catalog.flushCatalogSave();
    auto calls = page.take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second, R"(["roll-refs: rename: Read-only file system",)"
                               R"({"es":"roll-refs: rename: Read-only file system","en":"roll-refs: rename: Read-only file system"}])");
    EXPECT_EQ(calls[1].first, "_orvGuardadoOK");
}

// Records appended before loadCatalogFromDisk are never written, so the file keeps its exact
// bytes.
TEST(CatalogSave, NothingIsWrittenBeforeTheLoad) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    test::putFile(dir / "catalog.json", R"({"photos":[{"id":"KEEP"}]})");
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    catalog.store().append(PhotoRecord{{"id", "NOT-LOADED"}});
    catalog.flushCatalogSave();
    EXPECT_EQ(test::fileText(dir / "catalog.json"), R"({"photos":[{"id":"KEEP"}]})");
}

// The load itself leads to a save after the migration: the test never asks for one, only waits for
// it.
TEST(CatalogSave, OldFilmStocksMoveToGenericAndAreSavedAfterStartUp) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    test::putFile(dir / "catalog.json",
                  R"({"photos":[{"id":"A","filmStock":"mejorado_c41"},{"id":"B","filmStock":"mejorado_ecn2"},)"
                  R"({"id":"C","filmStock":"Mejorado_c41"},{"id":"D","filmStock":"portra"},{"id":"E"}]})");
    test::LogLines logs;
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = logs.sink()});
    catalog.loadCatalogFromDisk();
    catalog.waitUntilSaved();
    auto v = json::parse(*test::fileText(dir / "catalog.json"));
    std::vector<std::string> stocks;
    for (const auto& r : v->at("photos").as_array())
        stocks.emplace_back(r.as_object().contains("filmStock") ? r.at("filmStock").as_string().c_str() : "-");
    // Only an exact lowercase match moves: "Mejorado_c41" and other stocks stay as they were, a
    // record without the key gains none, and the log counts the two that moved.
    EXPECT_EQ(stocks, (std::vector<std::string>{"generic", "generic", "Mejorado_c41", "portra", "-"}));
    EXPECT_TRUE(logs.has("Migración Mejorado→clásico: 2 fotos pasadas a 'generic'"));
}

}  // namespace
}  // namespace orv::library
