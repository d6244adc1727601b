// The developing services through the bridge: file previews, the picker,
// bakes, base picking and the automatic orientation and balance, with a
// catalog and scans made by the test.
#include "RecordingSink.h"

#include "library/Catalog.h"
#include "tests/support/fixtures.h"

#include <boost/json.hpp>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

// Bridge fixture with a photos folder under the temporary home. The constructor runs the bridge's
// startup, so its services, the catalog among them, exist before any call.
struct DevelopFixture : orv::test::BridgeFixture {
    fs::path photos = home.root() / "home" / "photos";
    DevelopFixture() {
        fs::create_directories(photos);
        bridge->runStartup();
    }
    std::shared_ptr<orv::library::Catalog> catalog() { return bridge->service<orv::library::Catalog>(); }
    // Sends one message and parses the reply text. A reply that is not a JSON object becomes an
    // empty object, so the checks below compare against a value instead of throwing on as_object.
    bj::object call(bj::object msg) {
        auto v = bj::parse(replyTo(std::move(msg)));
        return v.is_object() ? v.as_object() : bj::object{};
    }
};

TEST(DevelopActions, EveryServiceAnswersThroughTheBridge) {
    DevelopFixture f;
    // A 16-bit TIFF written in strips of 64 rows, so its 400 rows span seven strips: six full ones
    // and a last one of 16 rows.
    const auto neg = orv::test::writeTiff(f.photos / "neg.tif", orv::test::syntheticNegative(600, 400),
                                          {.bits = 16, .rowsPerStrip = 64})
                         .string();
    const auto pos = orv::test::writePng(f.photos / "pos.png", orv::test::solidImage(600, 400, 0.55f, 0.5f, 0.45f))
                         .string();
    // The catalog holds one entry, n, pointing at the negative; the photoId-based actions below
    // look it up by that id.
    f.catalog()->store().append({{"id", "n"}, {"path", neg}, {"filmStock", "portra"}});

    EXPECT_TRUE(f.call({{"action", "previewFile"}, {"path", pos}}).contains("image"));
    // Without a path the preview has nothing to read, and the answer is cannot_read.
    EXPECT_EQ(f.call({{"action", "previewFile"}}), (bj::object{{"error", "cannot_read"}}));
    const auto both = f.call({{"action", "previewPolaridades"}, {"path", pos}});
    EXPECT_FALSE(both.at("talCual").as_string().empty());
    EXPECT_FALSE(both.at("revelado").as_string().empty());

    // The picture is one flat colour, so the sampled red comes back within 0.01 of the 0.55 it was
    // made with.
    const auto wb = f.call({{"action", "sampleColor"}, {"path", pos}});  // px, py default to the centre
    EXPECT_NEAR(wb.at("r").to_number<double>(), 0.55, 0.01);
    EXPECT_EQ(f.call({{"action", "sampleColor"}, {"path", "/nope.png"}}), (bj::object{{"error", "Cannot load"}}));

    const auto pic = f.call({{"action", "baseNegativo"}, {"path", neg}});
    // The base picture reports the negative's own width of 600.
    EXPECT_EQ(pic.at("w"), bj::value(600));
    // Only a y is given here, and the expected answer is a refusal with motivo error.
    EXPECT_EQ(f.call({{"action", "muestrearBase"}, {"path", neg}, {"y", 0.5}}),
              (bj::object{{"ok", false}, {"motivo", "error"}}));
    EXPECT_EQ(f.call({{"action", "baseNegativo"}, {"path", "/nope.tif"}}), (bj::object{{"error", "no_se_pudo"}}));

    // The bake must both write a file and record that file's path on catalog entry n.
    const auto baked = f.call({{"action", "bakeEdits"}, {"path", neg}, {"params", bj::object{{"exposure", 0.5}}},
                               {"filmStock", "portra"}, {"isNegative", true}, {"photoId", "n"}});
    ASSERT_EQ(baked.at("baked"), bj::value(true)) << bj::serialize(baked);
    EXPECT_TRUE(fs::exists(std::string(baked.at("bakedPath").as_string())));
    EXPECT_EQ(f.catalog()->store().find("n")->at("bakedPath"), baked.at("bakedPath"));
    EXPECT_EQ(f.call({{"action", "bakeEdits"}, {"path", "/nope.tif"}}), (bj::object{{"error", "Cannot load"}}));

    EXPECT_EQ(f.call({{"action", "autoOrient"}, {"photoId", "zz"}}), (bj::object{{"error", "not_found"}}));
    EXPECT_TRUE(f.call({{"action", "autoOrient"}, {"photoId", "n"}}).contains("rotated"));
    EXPECT_EQ(f.call({{"action", "autoWB"}}), (bj::object{{"error", "not_found"}}));
    const auto auto_wb = f.call({{"action", "autoWB"}, {"photoId", "n"}});
    // Either outcome passes; the check is only that automatic balance answered with one of its two
    // shapes.
    EXPECT_TRUE(auto_wb.contains("applied") || auto_wb.contains("skipped")) << bj::serialize(auto_wb);
    // Waits for the catalog's pending save so it finishes before the fixture is destroyed.
    f.catalog()->waitUntilSaved();
}

}  // namespace
