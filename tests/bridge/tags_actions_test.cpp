// Search and tag actions through the bridge with a catalog of the test's own:
// the limits and replies of the tag edits, what reaches catalog.json, a
// search seeing an edit made just before it, bad page input, and the
// headless runner answering a search of the data folder's catalog.
#include <gtest/gtest.h>

#include "library/tags/Tags.h"
#include "platform/files.h"
#include "tests/bridge/DispatchRun.h"
#include "tests/bridge/PhotoCatalogFixture.h"

namespace {

using namespace orv;
using test::PhotoCatalogFixture;
namespace bj = boost::json;
using Tags = std::vector<std::string>;

// Turns a list of strings into a JSON array so that tag lists can be passed as action parameters
// or compared with replies.
bj::array strings(const Tags& v) {
    bj::array a;
    for (const auto& s : v) a.emplace_back(s);
    return a;
}
// Reads a tag list from the record's field named `key`, so the same helper checks "tags",
// "tagsQuitadas" and "tagsManual".
Tags tagsOf(PhotoCatalogFixture& f, std::string_view id, std::string_view key = "tags") {
    return library::tags::tagListOf(*f.record(id), key);
}
// Builds names such as t0, t1 … t(n-1); for example, numbered("t", 100) fills photo "full" to the
// 100 tags that later tests treat as the cap.
Tags numbered(const char* prefix, int n) {
    Tags out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// Photo "a" starts with two tags, "b" starts with none, and "full" starts with 100 tags and has no
// filename.
bj::array fixturePhotos() {
    return {bj::object{{"id", "a"}, {"tags", bj::array{"beach", "Sol"}}, {"filename", "a.jpg"}},
            bj::object{{"id", "b"}, {"tags", bj::array{}}, {"filename", "b.jpg"}},
            bj::object{{"id", "full"}, {"tags", strings(numbered("t", 100))}}};
}

// The rows run in order against the same photo "a", so each row's expected bookkeeping carries
// over from the rows before it.
TEST(TagActions, SetPhotoTagsCleansAndKeepsTheBookkeeping) {
    PhotoCatalogFixture f(fixturePhotos());
    struct Row {
        const char* name;
        bj::object params;
        Tags tags, quitadas, manual;
    } rows[] = {
        {"cleaned", {{"tags", bj::array{" Playa ", "playa", "", std::string(41, 'x').c_str()}}}, {"Playa"},
         {"beach", "Sol"}, {"Playa"}},
        {"a number in the list", {{"tags", bj::array{"x", 3}}}, {}, {"beach", "Sol", "Playa"}, {}},
        {"150 tags", {{"tags", strings(numbered("n", 150))}}, numbered("n", 100), {"beach", "Sol", "Playa"},
         numbered("n", 100)},
        {"missing", {}, {}, [] {
             // With no "tags" parameter the list is cleared, so the 100 n-tags from the row before
             // are added to the removed list after the three entries already there.
             Tags q{"beach", "Sol", "Playa"};
             auto n = numbered("n", 100);
             q.insert(q.end(), n.begin(), n.end());
             return q;
         }(), {}},
    };
    // The rows show these rules for a tag list: it is trimmed, a case-insensitive repeat is
    // dropped, an empty tag or one of 41 characters is dropped, a list holding a non-string keeps
    // nothing, and a list of 150 is cut to its first 100.
    for (Row& row : rows) {
        row.params["photoId"] = "a";
        EXPECT_EQ(f.send("setPhotoTags", row.params), (bj::object{{"ok", true}})) << row.name;
        EXPECT_EQ(tagsOf(f, "a"), row.tags) << row.name;
        EXPECT_EQ(tagsOf(f, "a", "tagsQuitadas"), row.quitadas) << row.name;
        EXPECT_EQ(tagsOf(f, "a", "tagsManual"), row.manual) << row.name;
    }
    // An unknown id or a non-string id gets the same error, and the count of 3 shows that no
    // record was created for it.
    EXPECT_EQ(f.send("setPhotoTags", {{"photoId", "nobody"}, {"tags", bj::array{"x"}}}),
              (bj::object{{"error", "Photo not found"}}));
    EXPECT_EQ(f.send("setPhotoTags", {{"photoId", 7}}), (bj::object{{"error", "Photo not found"}}));
    EXPECT_EQ(f.ids().size(), 3u);
}

// Each of these rows is refused with the bare "datos" error before anything changes, which the
// empty tag list of "b" then confirms.
TEST(TagActions, EtiquetarFotosLimits) {
    PhotoCatalogFixture f(fixturePhotos());
    const bj::object datos{{"error", "datos"}};
    bj::array manyIds;
    // One id past 20,000, the largest count a request may carry.
    for (int i = 0; i < 20001; ++i) manyIds.emplace_back("id" + std::to_string(i));
    bj::array idsAndB = manyIds;
    struct Row {
        const char* name;
        bj::object params;
    } rows[] = {
        {"21 tags to add", {{"ids", bj::array{"b"}}, {"poner", strings(numbered("p", 21))}}},
        {"21 tags to remove", {{"ids", bj::array{"b"}}, {"quitar", strings(numbered("p", 21))}}},
        {"nothing to do", {{"ids", bj::array{"b"}}, {"poner", bj::array{" ", ""}}}},
        {"no ids", {{"ids", bj::array{}}, {"poner", bj::array{"x"}}}},
        {"ids holding a number", {{"ids", bj::array{"b", 1}}, {"poner", bj::array{"x"}}}},
        {"20,001 ids", {{"ids", manyIds}, {"poner", bj::array{"x"}}}},
        {"poner not a list", {{"ids", bj::array{"b"}}, {"poner", "x"}}},
    };
    // "nothing to do" is refused because blank and empty tags are dropped, which leaves no tag to
    // add.
    for (const Row& row : rows) EXPECT_EQ(f.send("etiquetarFotos", row.params), datos) << row.name;
    EXPECT_EQ(tagsOf(f, "b"), Tags{});

    // 21 ids (most without a record), one tag, repeats counting once: it proceeds.
    bj::array ids21 = {"b", "b"};
    // "b" twice plus 20 ghosts makes 22 entries but 21 distinct ids, so the limit is on distinct
    // ids, and the ghosts are left out of the reply.
    for (int i = 0; i < 20; ++i) ids21.emplace_back("ghost" + std::to_string(i));
    // "Nuevo" and "nuevo" fold to one tag that keeps the first spelling.
    EXPECT_EQ(f.send("etiquetarFotos", {{"ids", ids21}, {"poner", bj::array{"Nuevo", "nuevo"}}}),
              (bj::object{{"ok", true}, {"tags", {{"b", bj::array{"Nuevo"}}}}}));
    EXPECT_EQ(tagsOf(f, "b", "tagsManual"), Tags{"Nuevo"});
}

// "Beach" matches the existing "beach" on "a", and "full" has no room, so nothing changes: the
// reply's tag map is empty and the write count does not move.
TEST(TagActions, EtiquetarFotosNamesOnlyChangedPhotosAndSavesOnlyThen) {
    PhotoCatalogFixture f(fixturePhotos());
    // Waiting before the count is read keeps the save made for the fixture's setup out of the
    // comparison.
    f.catalog().waitUntilSaved();
    const std::size_t writes = f.catalog().writeCount();
    EXPECT_EQ(f.send("etiquetarFotos", {{"ids", bj::array{"a", "full"}}, {"poner", bj::array{"Beach"}}}),
              (bj::object{{"ok", true}, {"tags", bj::object{}}}));
    f.catalog().waitUntilSaved();
    EXPECT_EQ(f.catalog().writeCount(), writes);
    EXPECT_EQ(tagsOf(f, "a"), (Tags{"beach", "Sol"}));

    // Removal is by lower-cased form, then the additions fill the room made.
    EXPECT_EQ(f.send("etiquetarFotos", {{"ids", bj::array{"a", "full"}}, {"poner", bj::array{"mar"}},
                                        {"quitar", bj::array{"BEACH", "t5"}}}),
              (bj::object{{"ok", true},
                          {"tags", {{"a", bj::array{"Sol", "mar"}},
                                    {"full", [] {
                                         // "full" loses t5 and then gains "mar" at its end, so it
                                         // is back at 100 tags.
                                         auto t = numbered("t", 100);
                                         t.erase(t.begin() + 5);
                                         t.push_back("mar");
                                         return strings(t);
                                     }()}}}}));
    EXPECT_EQ(tagsOf(f, "a", "tagsQuitadas"), Tags{"beach"});
    EXPECT_EQ(tagsOf(f, "a", "tagsManual"), Tags{"mar"});
    // Full again: nothing more fits.
    EXPECT_EQ(f.send("etiquetarFotos", {{"ids", bj::array{"full"}}, {"poner", bj::array{"otro"}}}),
              (bj::object{{"ok", true}, {"tags", bj::object{}}}));

    // What the catalog file holds afterwards.
    ASSERT_TRUE(f.catalog().flushCatalogSave());
    auto file = json::parse(*platform::readFile(PhotoCatalogFixture::dataDir() / "catalog.json"));
    // Index 0 is photo "a", because the catalog keeps the photos in the fixture's order.
    const bj::object& saved = file->at("photos").as_array()[0].as_object();
    EXPECT_EQ(saved.at("tags"), (bj::array{"Sol", "mar"}));
    EXPECT_EQ(saved.at("tagsManual"), (bj::array{"mar"}));
    EXPECT_EQ(saved.at("tagsQuitadas"), (bj::array{"beach"}));
}

// The stored tag is the decomposed spelling, and an upper-case composed query still matches it, so
// removal compares a normalized, case-folded form.
TEST(TagActions, DecomposedTagIsRemovedByItsComposedSpelling) {
    PhotoCatalogFixture f({bj::object{{"id", "n"}, {"tags", bj::array{"Man\xCC\x83" "ana", "sol"}}}});
    EXPECT_EQ(f.send("etiquetarFotos", {{"ids", bj::array{"n"}}, {"quitar", bj::array{"MAÑANA"}}}),
              (bj::object{{"ok", true}, {"tags", {{"n", bj::array{"sol"}}}}}));
    // "Sol" matches the remaining "sol", so no photo is reported as changed.
    EXPECT_EQ(f.send("etiquetarFotos", {{"ids", bj::array{"n"}}, {"poner", bj::array{"Sol"}}}),
              (bj::object{{"ok", true}, {"tags", bj::object{}}}));
}

// The search right after the edit finds the new tag, and it matches without regard to case.
TEST(SearchActions, SearchSeesTheTagsJustSetAndSurvivesBadInput) {
    PhotoCatalogFixture f(fixturePhotos());
    EXPECT_EQ(f.send("searchPhotos", {{"query", "verano"}}), (bj::object{{"results", bj::array{}}}));
    f.send("setPhotoTags", {{"photoId", "b"}, {"tags", bj::array{"Verano"}}});
    const bj::object reply = f.send("searchPhotos", {{"query", "VERANO"}});
    ASSERT_EQ(reply.at("results").as_array().size(), 1u);
    EXPECT_EQ(reply.at("results").as_array()[0].at("id"), "b");
    EXPECT_EQ(reply.at("results").as_array()[0].at("searchScore"), 3);

    // A query that is not text, or a megabyte of it, answers like any other.
    EXPECT_EQ(f.send("searchPhotos", {{"query", 12}}), (bj::object{{"results", bj::array{}}}));
    EXPECT_EQ(f.send("searchPhotos", {{"query", std::string(1 << 20, 'q')}}), (bj::object{{"results", bj::array{}}}));
    // The megabyte tag is too long and is dropped, so the list is replaced by an empty one and b's
    // "Verano" is gone.
    EXPECT_EQ(f.send("setPhotoTags", {{"photoId", "b"}, {"tags", bj::array{std::string(1 << 20, 'q')}}}),
              (bj::object{{"ok", true}}));
    EXPECT_EQ(tagsOf(f, "b"), Tags{});
}

TEST(SearchActions, HeadlessRunnerSearchesTheDataFolderCatalog) {
    // This fixture has no photos of its own, because the test writes catalog.json itself before
    // the runner starts.
    PhotoCatalogFixture f;
    PhotoCatalogFixture::writeBytesTo(
        PhotoCatalogFixture::dataDir() / "catalog.json",
        *json::write(bj::object{{"photos", bj::array{bj::object{{"id", "x"}, {"tags", bj::array{"niños", "playa"}}},
                                                      bj::object{{"id", "y"}, {"tags", bj::array{"playa"}}}}}}));
    // The runner is pointed at the folder that holds the data folder and finds catalog.json
    // beneath it.
    const auto work = PhotoCatalogFixture::dataDir().parent_path();
    auto run = test::runDispatch({test::msg("s", "searchPhotos", {{"query", "niños playa"}}),
                                  test::msg("t", "etiquetarFotos", {{"ids", bj::array{"y"}}, {"poner", bj::array{"sol"}}})},
                                 work);
    // Replies are keyed by message id, and the runner's output is shown if "s" got no answer.
    ASSERT_TRUE(run.replies.count("s")) << run.output;
    const bj::array& hits = run.replies["s"].at("results").as_array();
    // Only "x" holds both query words; "y" matches only "playa" and is left out.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("id"), "x");
    EXPECT_EQ(hits[0].at("searchScore"), 6);
    // Reading the file straight after the run shows that the runner's tag edit reached the disk
    // before it returned.
    auto file = json::parse(*platform::readFile(PhotoCatalogFixture::dataDir() / "catalog.json"));
    const bj::object& y = file->at("photos").as_array()[1].as_object();
    EXPECT_EQ(y.at("tags"), (bj::array{"playa", "sol"}));
    EXPECT_EQ(y.at("tagsManual"), (bj::array{"sol"}));
    EXPECT_EQ(y.at("tagsQuitadas"), bj::array{});
}

}  // namespace
