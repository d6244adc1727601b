#include "library/CatalogStore.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace orv::library {
namespace {

namespace bj = boost::json;

PhotoRecord rec(bj::value id, std::string path, std::string tag) {
    PhotoRecord r{{"id", id}, {"path", path}, {"tag", tag}};
    return r;
}

std::vector<std::string> tags(const CatalogStore& s) {
    std::vector<std::string> out;
    for (const auto& r : s.snapshot()) out.emplace_back(*textOf(*r, "tag"));
    return out;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.replace({rec("A", "/p/a.cr2", "a1"), rec("B", "/p/b.cr2", "b"), rec("A", "/p/a2.cr2", "a2"),
                       rec(7, "/p/n.cr2", "num"), rec("C", "/p/a.cr2", "c"),
                       // precomposed é in the id, decomposed é in the path
                       rec("caf\xC3\xA9", "/p/cafe\xCC\x81.jpg", "cafe")});
    }
    test::TempHome home;
    CatalogStore store;
};

TEST_F(StoreTest, LookupsTakeTheFirstMatchAndIgnoreNonTextIds) {
    struct Case { std::string id; const char* tag; };
    const Case cases[] = {
        {"A", "a1"}, {"B", "b"}, {"C", "c"}, {"7", nullptr}, {"Z", nullptr},
        {"cafe\xCC\x81", "cafe"},  // canonically equivalent to the stored id
    };
    for (const auto& c : cases) {
        SharedRecord r = store.find(c.id);
        if (!c.tag) { EXPECT_EQ(r, nullptr) << c.id; continue; }
        ASSERT_NE(r, nullptr) << c.id;
        EXPECT_EQ(*textOf(*r, "tag"), c.tag) << c.id;
    }
    EXPECT_EQ(store.idForPath("/p/a.cr2"), "A");  // two records share the path: the first
    EXPECT_EQ(store.idForPath("/p/n.cr2"), std::nullopt);  // its id is a number
    EXPECT_EQ(store.idForPath("/p/caf\xC3\xA9.jpg"), "caf\xC3\xA9");
    EXPECT_EQ(store.idForPath("/nowhere"), std::nullopt);
}

TEST_F(StoreTest, ChangesActOnTheFirstRecordAndKeepOrder) {
    EXPECT_TRUE(store.write("A", [](PhotoRecord& r) { r["tag"] = "a1*"; }));
    EXPECT_FALSE(store.write("7", [](PhotoRecord& r) { r["tag"] = "never"; }));
    EXPECT_TRUE(store.remove("A"));
    EXPECT_FALSE(store.remove("7"));
    EXPECT_EQ(tags(store), (std::vector<std::string>{"b", "a2", "num", "c", "cafe"}));
    EXPECT_EQ(*textOf(*store.find("A"), "tag"), "a2");  // the second one is now first
    EXPECT_EQ(store.idForPath("/p/a.cr2"), "C");

    EXPECT_TRUE(store.insertAfter("B", rec("D", "/p/d.cr2", "d")));
    EXPECT_FALSE(store.insertAfter("nope", rec("E", "/p/e.cr2", "e")));
    store.append(rec("A", "/p/a3.cr2", "a3"));
    EXPECT_EQ(tags(store), (std::vector<std::string>{"b", "d", "a2", "num", "c", "cafe", "a3"}));
    EXPECT_EQ(store.removeAll("A"), 2u);
    EXPECT_EQ(store.find("A"), nullptr);
    EXPECT_EQ(store.size(), 5u);
}

TEST_F(StoreTest, IndexFollowsChangedIdsAndPaths) {
    // Relinking changes a path; an id change must move the record in the index too.
    store.write("B", [](PhotoRecord& r) { r["path"] = "/q/b.cr2"; r["id"] = "B2"; });
    EXPECT_EQ(store.find("B"), nullptr);
    EXPECT_EQ(*textOf(*store.find("B2"), "tag"), "b");
    EXPECT_EQ(store.idForPath("/p/b.cr2"), std::nullopt);
    EXPECT_EQ(store.idForPath("/q/b.cr2"), "B2");
    // Giving a later record the path of an earlier one keeps the earlier first.
    store.write("C", [](PhotoRecord& r) { r["path"] = "/q/b.cr2"; });
    EXPECT_EQ(store.idForPath("/q/b.cr2"), "B2");
    std::size_t n = store.changeWhere([](const PhotoRecord& r) { return textOf(r, "path") == "/q/b.cr2"; },
                                      [](PhotoRecord& r) { r["roll"] = "R"; });
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(store.rollForPath("/q/b.cr2"), "R");
}

TEST_F(StoreTest, SnapshotsAreIsolatedAndUnknownKeysKept) {
    CatalogSnapshot before = store.snapshot();
    store.write("B", [](PhotoRecord& r) { r["x-unknown"] = bj::array{1, 2.5, "t"}; });
    store.append(rec("N", "/p/new.cr2", "new"));
    EXPECT_EQ(before.size(), 6u);
    EXPECT_FALSE(before[1]->contains("x-unknown"));
    EXPECT_EQ(store.snapshot().size(), 7u);
    EXPECT_EQ(store.find("B")->at("x-unknown"), (bj::array{1, 2.5, "t"}));
}

TEST_F(StoreTest, CallingTheStoreFromInsideAChangeIsRefused) {
    EXPECT_THROW(store.write("A", [&](PhotoRecord&) { store.size(); }), std::logic_error);
    // The failed change left the record and the lock as they were.
    EXPECT_EQ(*textOf(*store.find("A"), "tag"), "a1");
    EXPECT_EQ(store.size(), 6u);
}

}  // namespace
// Many copies inserted at one place run out of room between neighbouring
// ranks and renumber the catalog; order, lookups by position and the
// catalog order of shared-path lists must survive that.
TEST_F(StoreTest, InsertionsAtOnePlaceKeepOrderAndIndexesThroughRenumbering) {
    std::vector<std::string> expected = tags(store);
    for (int i = 0; i < 70; ++i) {
        // Each copy goes right after "b", before the previous copies.
        ASSERT_TRUE(store.insertAfter("B", rec(bj::string("K" + std::to_string(i)), "/p/b.cr2", "k" + std::to_string(i))));
        expected.insert(expected.begin() + 2, "k" + std::to_string(i));
    }
    EXPECT_EQ(tags(store), expected);
    EXPECT_EQ(store.idForPath("/p/b.cr2"), "B") << "the path list stays in catalog order";
    ASSERT_TRUE(store.write("K0", [](PhotoRecord& r) { r["tag"] = "k0*"; }));
    EXPECT_EQ(*textOf(*store.find("K0"), "tag"), "k0*");
    EXPECT_TRUE(store.remove("B"));
    EXPECT_EQ(store.idForPath("/p/b.cr2"), "K69") << "the copy now first in the catalog";
}

TEST_F(StoreTest, RemoveEachTakesOneRecordPerListedIdInOneChange) {
    auto removed = store.removeEach({"A", "Z", "A", "A", "C", "7"});
    std::vector<std::string> got;
    for (const auto& r : removed) got.push_back(r ? std::string(*textOf(*r, "tag")) : "-");
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "-", "a2", "-", "c", "-"}));
    EXPECT_EQ(tags(store), (std::vector<std::string>{"b", "num", "cafe"}));
    EXPECT_FALSE(store.find("A"));
    EXPECT_FALSE(store.idForPath("/p/a.cr2"));
    store.append(rec("D", "/p/d.cr2", "d"));
    EXPECT_TRUE(store.insertAfter("B", rec("E", "/p/e.cr2", "e")));
    EXPECT_EQ(tags(store), (std::vector<std::string>{"b", "e", "num", "cafe", "d"}));
}

}  // namespace orv::library
