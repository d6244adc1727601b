// A photo appended unless one of its file is there: by file name as the
// import's duplicate rule compares names (case and canonical form aside), or
// by path; records a writer names as its own do not count; the look follows
// every change of the catalog (a renamed, moved, removed or replaced record).
#include "library/CatalogStore.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::library {
namespace {

namespace bj = boost::json;
using By = CatalogStore::Clash::By;

PhotoRecord photo(std::string id, std::string path, std::string filename) {
    return PhotoRecord{{"id", id}, {"path", path}, {"filename", filename}};
}

TEST(CatalogStoreClash, AppendsOnlyWhenNoRecordThatCountsHoldsTheFile) {
    struct Case {
        const char* what;
        std::function<void(CatalogStore&)> before;  // after the catalog of OLD (/r/IMG_1.JPG) is loaded
        PhotoRecord fresh;
        By by;
        std::function<bool(std::string_view)> ignored;
        std::optional<std::string> clash;  // the id answered; none when appended
    };
    const Case cases[] = {
        {"the same name in another case and folder", {}, photo("N", "/s/img_1.jpg", "img_1.jpg"), By::name, {}, "OLD"},
        {"another name", {}, photo("N", "/s/img_2.jpg", "img_2.jpg"), By::name, {}, std::nullopt},
        {"the same name, the old record ignored", {}, photo("N", "/s/img_1.jpg", "img_1.jpg"), By::name,
         [](std::string_view id) { return id == "OLD"; }, std::nullopt},
        {"the same path", {}, photo("N", "/r/IMG_1.JPG", "other.jpg"), By::path, {}, "OLD"},
        {"the same name by path", {}, photo("N", "/s/IMG_1.JPG", "IMG_1.JPG"), By::path, {}, std::nullopt},
        {"a name the old record no longer has",
         [](CatalogStore& s) { s.write("OLD", [](PhotoRecord& r) { r["filename"] = "renamed.jpg"; }); },
         photo("N", "/s/img_1.jpg", "img_1.jpg"), By::name, {}, std::nullopt},
        {"the name the old record took",
         [](CatalogStore& s) { s.write("OLD", [](PhotoRecord& r) { r["filename"] = "Caf\xC3\xA9.jpg"; }); },
         photo("N", "/s/cafe.jpg", "cafe\xCC\x81.JPG"), By::name, {}, "OLD"},
        {"a path the old record left", [](CatalogStore& s) { s.write("OLD", [](PhotoRecord& r) { r["path"] = "/t/x.jpg"; }); },
         photo("N", "/r/IMG_1.JPG", "IMG_1.JPG"), By::path, {}, std::nullopt},
        {"a removed record", [](CatalogStore& s) { s.remove("OLD"); }, photo("N", "/r/IMG_1.JPG", "IMG_1.JPG"),
         By::name, {}, std::nullopt},
        {"a catalog replaced", [](CatalogStore& s) { s.replace({photo("R", "/q/img_1.jpg", "img_1.jpg")}); },
         photo("N", "/s/IMG_1.jpg", "IMG_1.jpg"), By::name, {}, "R"},
        {"a name that is no text", [](CatalogStore& s) { s.write("OLD", [](PhotoRecord& r) { r["filename"] = 3; }); },
         photo("N", "/s/img_1.jpg", "img_1.jpg"), By::name, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogStore store;
        store.replace({photo("OLD", "/r/IMG_1.JPG", "IMG_1.JPG")});
        if (c.before) c.before(store);
        const std::size_t before = store.size();
        const auto clash = store.appendUnlessHeld(c.fresh, {.by = c.by, .ignored = c.ignored});
        EXPECT_EQ(clash, c.clash);
        EXPECT_EQ(store.size(), before + (c.clash ? 0 : 1));
        EXPECT_EQ(bool(store.find("N")), !c.clash);
    }
}

// Writers of one file at once: exactly one appends it.
TEST(CatalogStoreClash, OfManyWritersOfOneFileOneAppends) {
    CatalogStore store;
    constexpr int kWriters = 8, kFiles = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&store, w] {
            for (int f = 0; f < kFiles; ++f) {
                const std::string name = "f" + std::to_string(f) + ".jpg";
                store.appendUnlessHeld(photo("W" + std::to_string(w) + "-" + std::to_string(f), "/w" + std::to_string(w) + "/" + name, name),
                                       {.by = By::name});
            }
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(store.size(), std::size_t(kFiles));
}

}  // namespace
}  // namespace orv::library
