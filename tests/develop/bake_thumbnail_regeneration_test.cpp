// A baked photo's thumbnail against the one-time regeneration of every
// thumbnail that a first launch runs: the bake makes it from the baked
// picture, and no density render of the original ever takes its place.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <tuple>

#include "develop/Bake.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailJobs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/develop/auto_tools_fixtures.h"
#include "tests/develop/services_fixtures.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

using namespace orv;
using namespace orv::develop;

class BakeAndRegeneration : public test::AutoToolTest {
protected:
    std::string neg = writeNeg("neg.tif", test::filmNegative());
    std::map<std::string, std::string> bakedThumb;  // the bytes each bake left, by id

    void bake(const std::string& id) {
        const BakeRequest rq{.path = neg, .params = {{"exposure", 0.3}}, .filmStock = "generic", .isNegative = true,
                             .photoId = id};
        ASSERT_EQ(test::parsed(bakeEdits(engine, &catalog, rq)).at("baked"), bj::value(true));
        bakedThumb[id] = platform::readFile(*library::thumbnailPathFor(id)).value_or("");
    }
    std::string thumbBytes(const std::string& id) {
        return platform::readFile(*library::thumbnailPathFor(id)).value_or("");
    }
};

// Four photos of one negative, none of whose thumbnails is the running
// engine's developed render, on a first launch (no engine version stored):
//  - "landing": baked while the regeneration renders it, the moment its
//    picture is made and before it is put in place (reached through the
//    regeneration's own hook, so the bake always lands first);
//  - "before": baked in this run before the regeneration starts;
//  - "earlier": baked in an earlier run (its thumbnail was not written by
//    this process);
//  - "plain": never baked, its thumbnail from an older engine: the one the
//    regeneration is for.
TEST_F(BakeAndRegeneration, ABakesThumbnailStaysWhenTheRegenerationMeetsIt) {
    const fs::path earlierBake = platform::dataDir() / "baked" / "earlier.tiff";
    fs::create_directories(earlierBake.parent_path());
    test::writeTiff(earlierBake, test::solidImage(600, 400, 0.8f, 0.3f, 0.2f), test::TiffFixture{.bits = 16});
    for (const char* id : {"landing", "before", "earlier", "plain"}) {
        const fs::path thumb = *library::thumbnailPathFor(id);
        // Written as an older run left it, not through this run's writers.
        test::writeJpeg(thumb, test::solidImage(120, 80, 0.5f, 0.5f, 0.5f));
        bj::object rec{{"id", id}, {"path", neg}, {"filmStock", "generic"}, {"isNegative", true},
                       {"thumbnail", thumb.string()}, {"thumbV", 3}};
        if (std::string(id) == "earlier") {
            rec["bakedPath"] = earlierBake.string();
            rec["bakedFilmStock"] = "generic";
            rec["bakedNegative"] = true;
        }
        add(std::move(rec));
    }
    const std::string earlierThumb = thumbBytes("earlier");
    const std::string olderPlain = thumbBytes("plain");
    bake("before");
    ASSERT_FALSE(platform::Prefs::shared().getInt("orvThumbEngineV"));

    std::vector<std::tuple<std::string, int, int>> told;
    library::RegenerationHooks hooks;
    hooks.systemLog = [](const std::string&) {};
    hooks.regenerated = [&](const std::string& id, int position, int count) { told.emplace_back(id, position, count); };
    hooks.rendered = [&](const std::string& id) {
        if (id == "landing") bake("landing");
    };
    library::ThumbRegeneration regen;
    ASSERT_TRUE(regen.begin());
    regen.run(catalog, engine, hooks);
    regen.finish();

    ASSERT_EQ(bakedThumb.size(), 2u);
    for (const auto& [id, bytes] : bakedThumb) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(thumbBytes(id), bytes);
        EXPECT_EQ(record(id).at("thumbnail"), bj::value(library::thumbnailPathFor(id)->string()));
        EXPECT_TRUE(record(id).contains("bakedPath"));
    }
    EXPECT_EQ(thumbBytes("earlier"), earlierThumb);
    EXPECT_NE(thumbBytes("plain"), olderPlain);
    // The page hears of the photo made again; each bake told it of its own.
    EXPECT_EQ(told, (std::vector<std::tuple<std::string, int, int>>{{"plain", 2, 2}, {"", 0, 0}}));
    // Nothing is left for another launch.
    EXPECT_EQ(platform::Prefs::shared().getInt("orvThumbEngineV"), library::kThumbEngineVersion);
}

}  // namespace
