// Merging into a record's edits: unreadable texts, missing records and
// values JSON cannot hold.
#include <gtest/gtest.h>

#include <cmath>

#include "develop/AutoTools.h"
#include "library/Catalog.h"
#include "tests/support/TempHome.h"

using namespace orv;

// mergeEdits parses the record's edits text, passes the object to the callback, and writes it
// back. Text that does not parse ("[1,2") and a value that is not an object (5) both start as an
// empty object. An unknown id returns false. A NaN that JSON cannot hold also returns false, and
// the stored text stays unchanged.
TEST(MergeEdits, UnreadableEditsStartEmptyAndMissingRecordsAreNotCreated) {
    test::TempHome home;
    library::Catalog catalog(library::CatalogOptions{.dataDir = home.dir("data"),
                                                     .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    catalog.store().append({{"id", "bad"}, {"path", "/p.tif"}, {"edits", "[1,2"}});
    catalog.store().append({{"id", "num"}, {"path", "/q.tif"}, {"edits", 5}});
    auto add = [](boost::json::object& e) { e["efL"] = 0.5; };
    EXPECT_TRUE(develop::mergeEdits(catalog.store(), "bad", add));
    EXPECT_TRUE(develop::mergeEdits(catalog.store(), "num", add));
    EXPECT_EQ(catalog.store().find("bad")->at("edits"), R"({"efL":0.5})");
    EXPECT_EQ(catalog.store().find("num")->at("edits"), R"({"efL":0.5})");
    EXPECT_FALSE(develop::mergeEdits(catalog.store(), "ghost", add));
    // Still two records: the failed merge on "ghost" did not create one.
    EXPECT_EQ(catalog.store().size(), 2u);
    // A value JSON cannot hold leaves the record as it was.
    EXPECT_FALSE(develop::mergeEdits(catalog.store(), "bad", [](boost::json::object& e) { e["x"] = NAN; }));
    // The earlier merged text survives the failed NaN merge untouched.
    EXPECT_EQ(catalog.store().find("bad")->at("edits"), R"({"efL":0.5})");
}
