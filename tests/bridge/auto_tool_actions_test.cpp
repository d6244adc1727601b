// autoFrame, autoEdgeFix and volverAAnalizar through the bridge, with a
// catalog and scans made by the test.
#include "RecordingSink.h"

#include "library/Catalog.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "tests/support/fixtures.h"
#include "tests/support/frame_fixtures.h"

#include <boost/json.hpp>
#include <chrono>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

struct AutoToolFixture : orv::test::BridgeFixture {
    fs::path photos = home.root() / "home" / "photos";

    AutoToolFixture() {
        fs::create_directories(photos);
        // The catalog is read through bridge->service only after this start-up, so every test
        // appends its records to the catalog that start-up leaves.
        bridge->runStartup();
    }
    std::shared_ptr<orv::library::Catalog> catalog() { return bridge->service<orv::library::Catalog>(); }

    // Writes a 16-bit TIFF in strips of 64 rows under the photos folder and returns its path,
    // which the tests store as the record's "path".
    std::string scan(const std::string& name, const orv::imaging::Image& neg) {
        return orv::test::writeTiff(photos / name, neg, {.bits = 16, .rowsPerStrip = 64}).string();
    }
    // Gives "" when no single answer arrived on the main thread within two minutes, so a missing
    // or doubled reply fails the comparison.
    std::string call(bj::object msg) { return replyTo(std::move(msg)); }
    std::string field(const std::string& id, const char* key) {
        auto r = catalog()->store().find(id);
        if (!r || !r->contains(key) || !r->at(key).is_string()) return "<none>";
        return std::string(r->at(key).get_string());
    }
};

TEST(AutoToolActions, AutoFrameStoresTheFrameAndTheBiasedInset) {
    AutoToolFixture f;
    f.catalog()->store().append({{"id", "a"}, {"path", f.scan("framed.tif", orv::test::framedNegative({}))}});
    f.catalog()->store().append({{"id", "e"}, {"path", f.scan("even.tif", orv::test::evenNegative(900, 600))}});
    // A positive, marked isNegative false, for the es_positivo error below.
    f.catalog()->store().append({{"id", "p"}, {"path", "/x.png"}, {"isNegative", false}});

    const auto framed = bj::parse(f.call({{"action", "autoFrame"}, {"photoId", "a"}})).as_object();
    ASSERT_EQ(framed.at("detected"), true);
    EXPECT_NEAR(framed.at("crop").as_array()[0].to_number<double>(), 0.088, 0.01);
    EXPECT_EQ(f.field("a", "crop").substr(0, 1), "[");

    // With a black border the even negative finds no frame, and nothing is stored for it.
    EXPECT_EQ(f.call({{"action", "autoFrame"}, {"photoId", "e"}, {"borderMode", "black"}}), R"({"detected":false})");
    EXPECT_EQ(f.field("e", "crop"), "<none>");
    // The level bias comes back as the crop's fifth number: 1.5 gives insets of 0.0285, while 60
    // comes back as 45.0000 with insets of 0.42.
    orv::platform::Prefs::shared().set("orv_frame_level_bias", 1.5);
    EXPECT_EQ(f.call({{"action", "autoFrame"}, {"photoId", "e"}}),
              R"({"detected":true,"crop":[0.0285,0.0285,0.9430,0.9430,1.5000]})");
    EXPECT_EQ(f.field("e", "crop"), "[0.0285,0.0285,0.9430,0.9430,1.5000]");
    orv::platform::Prefs::shared().set("orv_frame_level_bias", 60);
    EXPECT_EQ(f.call({{"action", "autoFrame"}, {"photoId", "e"}}),
              R"({"detected":true,"crop":[0.4200,0.4200,0.1600,0.1600,45.0000]})");
    // A bias that is not a number leaves the even negative undetected.
    orv::platform::Prefs::shared().set("orv_frame_level_bias", "dos");
    EXPECT_EQ(f.call({{"action", "autoFrame"}, {"photoId", "e"}}), R"({"detected":false})");

    EXPECT_EQ(f.call({{"action", "autoFrame"}, {"photoId", "p"}}), R"({"error":"es_positivo"})");
    EXPECT_EQ(f.call({{"action", "autoFrame"}, {"photoId", "zz"}}), R"({"error":"not_found"})");
    // A numeric photoId is answered like an unknown one.
    EXPECT_EQ(f.call({{"action", "autoFrame"}, {"photoId", 7}}), R"({"error":"not_found"})");
}

TEST(AutoToolActions, EdgeFixAndReanalysisReplies) {
    AutoToolFixture f;
    f.catalog()->store().append({{"id", "a"}, {"path", f.scan("framed.tif", orv::test::framedNegative({}))},
                                 {"densityAnalysis", "{}"}});
    EXPECT_EQ(f.call({{"action", "autoEdgeFix"}, {"photoId", "a"}}), R"({"applied":false})");
    EXPECT_EQ(f.call({{"action", "autoEdgeFix"}}), R"({"error":"not_found"})");

    // Counted first: neither an id list holding a non-string entry nor a bare string may write the
    // catalog.
    const std::size_t writes = f.catalog()->writeCount();
    EXPECT_EQ(f.call({{"action", "volverAAnalizar"}, {"photoIds", bj::array{"a", 3}}}),
              R"({"hechas":[],"sueltas":[],"fallos":0})");
    EXPECT_EQ(f.call({{"action", "volverAAnalizar"}, {"photoIds", "a"}}), R"({"hechas":[],"sueltas":[],"fallos":0})");
    // Waits for any pending save, so a write queued by the calls above would show in the count.
    f.catalog()->waitUntilSaved();
    EXPECT_EQ(f.catalog()->writeCount(), writes);
    EXPECT_EQ(f.field("a", "densityAnalysis"), "{}");

    // The framed scan fills the picture (no light table): unfrozen.
    EXPECT_EQ(f.call({{"action", "volverAAnalizar"}, {"photoIds", bj::array{"a"}}}),
              R"({"hechas":["a"],"sueltas":["a"],"fallos":0})");
    // Reanalysis drops the frozen density analysis from the record.
    EXPECT_EQ(f.field("a", "densityAnalysis"), "<none>");
    // Flushed first, so the reanalysis line is in the file before it is read.
    f.diag.flush();
    std::ifstream log(f.logPath);
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("REANALIZAR: framed.tif"), std::string::npos);
}

}  // namespace
