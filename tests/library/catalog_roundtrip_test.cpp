// What goes into catalog.json comes back out unchanged in meaning, and what
// the listing adds is never stored.
#include "tests/library/CatalogFixture.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace orv::library {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Each case must come back with the same JSON kind as well as an equal value, so a reader or
// writer that changed a number's kind (an integer into a double, or 2.0 into 2) fails the kind
// check.
TEST(CatalogRoundTrip, RecordsSurviveSaveAndLoadWithTheirTypes) {
    test::TempHome home;
    // Neither folder level exists yet, so the mode checks at the end test the folder and files the
    // catalog itself created.
    const fs::path dir = home.root() / "fresh" / "Orvane";  // made by the catalog
    struct Case { const char* key; bj::value value; };
    const Case cases[] = {
        {"int", 3},
        {"negInt", -9007199254740993LL},  // beyond a double's exact range
        {"bigUnsigned", 18446744073709551615ULL},
        {"wholeDouble", 2.0},             // stays a double, not the integer 2
        {"smallDouble", 1e-300},
        {"bool", false},
        {"null", nullptr},
        {"nestedText", "{\"exposure\":0.5,\"tone\":[1,2.0,\"x\"],\"q\":\"\\\"\"}"},
        {"unicode", "Carrete de verano \xE2\x80\xA8 caf\xC3\xA9 \xF0\x9F\x93\xB7"},
        {"x-unknown", bj::object{{"deep", bj::array{1, bj::object{{"k", 0.25}}}}}},
        {"tags", bj::array{"playa", "familia"}},
    };
    PhotoRecord r{{"id", "A"}, {"path", "/f/a.cr2"}};
    // The cases are set beside id and path; "x-unknown" is a key the catalog gives no meaning to,
    // and it must still come back whole.
    for (const auto& c : cases) r[c.key] = c.value;
    {
        Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
        catalog.loadCatalogFromDisk();
        catalog.store().append(r);
        catalog.store().append(test::fixtureRecord(1));
        // The listing runs before the save, so any computed key it left in the stored records
        // would be written by the flush.
        catalog.catalogToJSON();  // computes keys; they must not reach the file
        catalog.flushCatalogSave();
    }
    // A second catalog on the same folder sees only what the first wrote, since the first was
    // destroyed at the closing brace.
    Catalog again(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    again.loadCatalogFromDisk();
    auto back = again.store().find("A");
    ASSERT_NE(back, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(back->contains(c.key));
        const bj::value& v = back->at(c.key);
        EXPECT_EQ(v.kind(), c.value.kind());
        EXPECT_EQ(v, c.value);
    }
    // The fixture record, saved beside A, must come back equal as a whole.
    EXPECT_EQ(*again.store().find(test::fixtureId(1)), test::fixtureRecord(1));
    // This is a plain text search over the whole file, so any of these keys appearing anywhere in
    // it fails the test.
    for (const char* computed : {"thumbnailURL", "fileURL", "originalMissing", "bakedURL"})
        EXPECT_EQ(test::fileText(dir / "catalog.json")->find(computed), std::string::npos) << computed;
    // Every entry the catalog left in the folder, not only catalog.json, must be readable by its
    // owner alone.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(test::modeOf(e.path()), 0600u) << e.path();
    EXPECT_EQ(test::modeOf(dir), 0700u);
}

// Another tool wrote a path holding a byte that is not UTF-8, raw or in the
// escaped form our writer uses. Listed and saved, the catalog still names
// that very file, and so does the next load.
TEST(CatalogRoundTrip, PathsThatAreNotUtf8KeepTheirBytes) {
    struct Case { const char* what; const char* byteInFile; };
    // The byte is spliced into the path text exactly as given: raw, or as its six-character
    // escape.
    const Case cases[] = {{"raw byte", "\xE9"}, {"escaped byte", "\\udce9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const fs::path dir = home.dir("data"), photos = home.dir("photos");
        // The file on disk carries the raw byte in its name, and in both cases the loaded path
        // must name it.
        const fs::path original = photos / "lat\xE9.tif";
        test::putFile(original, "x");
        std::string written = photos.string() + "/lat" + c.byteInFile + ".tif";
        // Laid out with blanks, so the rewrite is never the same text.
        test::putFile(dir / "catalog.json", "{ \"photos\": [ {\"id\": \"A\", \"path\": \"" + written +
                                                 "\", \"roll\": \"R\xE9\", \"x-nota\": \"caf\xE9\"} ] }");
        // Path, roll and x-nota all hold the raw byte, so in the escaped case the load must turn
        // the escape back into that byte.
        const PhotoRecord expected{{"id", "A"}, {"path", original.string()}, {"roll", "R\xE9"}, {"x-nota", "caf\xE9"}};
        {
            Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
            catalog.loadCatalogFromDisk();
            ASSERT_NE(catalog.store().find("A"), nullptr);
            EXPECT_EQ(*catalog.store().find("A"), expected);
            auto listed = json::parse(catalog.catalogToJSON());
            ASSERT_TRUE(listed);
            // false means the listing found the file under the path's raw bytes.
            EXPECT_EQ(listed->at("photos").at(0).at("originalMissing"), false);
            catalog.saveCatalogToDisk();
            catalog.flushCatalogSave();
        }
        const std::string text = *test::fileText(dir / "catalog.json");
        // Whichever form was read, the save writes the escaped one, so in the raw-byte case the
        // text changes.
        EXPECT_NE(text.find("/lat\\udce9.tif"), std::string::npos) << text;
        auto records = parseCatalogText(text);
        ASSERT_TRUE(records && records->size() == 1u) << text;
        EXPECT_EQ(records->at(0), expected);
        // The path read back from the saved text names a file that exists.
        EXPECT_TRUE(fs::exists(std::string(records->at(0).at("path").as_string())));

        Catalog again(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
        again.loadCatalogFromDisk();
        // No report means the rewritten file loaded as undamaged.
        EXPECT_FALSE(again.recoveryReport());
        ASSERT_NE(again.store().find("A"), nullptr);
        EXPECT_EQ(*again.store().find("A"), expected);
    }
}

// parseCatalogText is checked against a reference built from parseUniqueKeys: an object whose
// "photos" is an array of objects, and anything else counts as no result.
TEST(CatalogRoundTrip, ParallelParseAgreesWithAPlainParse) {
    // Texts whose shape the record splitter must handle or hand back.
    const char* texts[] = {
        "{\"photos\":[]}",
        " {\n \"photos\" : [ {\"id\":\"a\"} , {\"id\":\"b\",\"s\":\"\\\\\\\"]}\"} ] , \"other\" : {\"x\":[1,2]} } ",
        "{\"x\":1,\"photos\":[{\"a\":[{\"b\":\"}\"}]}]}",
        "{\"photos\":[{\"id\":\"a\"}],\"photos\":[{\"id\":\"b\"}]}",  // a key named twice: unusable
        "{\"x\":1,\"photos\":[{\"id\":\"a\"}],\"x\":2}",
        "{\"photos\":[{\"id\":\"a\"},{\"id\":\"b\",\"id\":\"c\"}]}",
        "{\"photos\":[{\"id\":\"a\",\"path\":\"/f/lat\xE9.tif\"},{\"id\":\"b\",\"path\":\"/f/\\udce9\"}]}",
        "{\"ph\\u006ftos\":[{\"id\":\"esc\"}]}",
        "{\"photos\":[{\"id\":\"a\"},1]}",
        "{\"photos\":[{\"id\":\"a\"}]} trailing",
        "{\"photos\":[{\"id\":\"a\"}], \"bad\": tru}",
        "{\"photos\":{\"id\":\"a\"}}",
        "{\"photos\":[{\"id\":\"a\"}",
        "",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        auto fast = parseCatalogText(t);
        std::optional<std::vector<PhotoRecord>> plain;
        if (auto v = json::parseUniqueKeys(t); v && v->is_object()) {
            if (auto it = v->get_object().find("photos"); it != v->get_object().end() && it->value().is_array()) {
                plain.emplace();
                for (auto& e : it->value().get_array()) {
                    // One element that is not an object makes the whole reference absent, as with
                    // the text holding 1 in the array.
                    if (!e.is_object()) { plain.reset(); break; }
                    plain->push_back(e.get_object());
                }
            }
        }
        // Both must agree on rejecting a text before their records are compared.
        ASSERT_EQ(fast.has_value(), plain.has_value());
        if (fast) {
            EXPECT_EQ(*fast, *plain);
        }
    }
}

}  // namespace
}  // namespace orv::library
