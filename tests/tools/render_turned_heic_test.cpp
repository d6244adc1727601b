// orv-render on a HEIC from a phone held sideways (the turn in its container
// and again in its Exif block): the picture it writes is upright, turned
// once, on every route.
#include <gtest/gtest.h>

#include "imaging/codec/Decode.h"
#include "imaging/geometry/Geometry.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/marked_edge.h"
#include "tests/tools/RenderProcess.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;

TEST(RenderTurnedHeic, EveryRouteWritesItUprightOnce) {
    test::TempHome home;
    const fs::path in = home.dir("in") / "phone.heic", out = home.dir("out");
    test::writeHeic(in, imaging::applyExifOrientation(test::bandAlongTheTop(240, 320), 8),
                    test::HeicFixture{.containerOrientation = 6, .exifOrientation = 6});
    const struct Case {
        const char* name;
        const char* args;
        int width, height;
    } cases[] = {
        {"density, full size as exports", "--stock generic", 240, 320},
        {"density, preview base", "--stock generic --max 160", 120, 160},
        {"classic, preview base", "--stock portra400 --max 160", 120, 160},
        {"classic, full size", "--stock portra400", 240, 320},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path to = out / ("r" + std::to_string(++n) + ".png");
        const auto run = test::render("'" + in.string() + "' " + c.args + " -o '" + to.string() + "'");
        ASSERT_EQ(run.status, 0);
        const auto img = imaging::decodeImage(to);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width(), c.width);
        EXPECT_EQ(img->height(), c.height);
        EXPECT_EQ(test::markedEdge(*img), "top");
    }
}

}  // namespace
