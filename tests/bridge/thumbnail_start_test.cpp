// The start-up's share of the one-time thumbnail regeneration: a launch on
// an empty catalog (a first launch) has no thumbnail of an older engine, so
// the regeneration is done for good before the launch adds anything, and a
// capture or a bake of that launch is never made again by the next.
#include <gtest/gtest.h>

#include "library/thumbnails/ThumbnailJobs.h"
#include "platform/prefs.h"
#include "tests/bridge/PhotoCatalogFixture.h"

namespace {

using namespace orv;
namespace bj = boost::json;

TEST(ThumbnailStart, OnlyAnEmptyCatalogSettlesTheRegenerationAtStart) {
    struct Case {
        const char* name;
        bj::array records;
        bool settled;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"one photo", {bj::object{{"id", "A"}, {"path", "/nowhere/a.jpg"}, {"isNegative", true}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PhotoCatalogFixture f;
        f.start(c.records);
        const auto version = platform::Prefs::shared().getInt("orvThumbEngineV");
        EXPECT_EQ(version == std::optional<std::int64_t>(library::kThumbEngineVersion), c.settled);
    }
}

}  // namespace
