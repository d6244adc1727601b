// orv-render --vision as a reviewer runs it: the analysis of a file as JSON,
// the file taken as a negative, and the answers for a file it cannot read.
#include <gtest/gtest.h>

#include "platform/json.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/RenderProcess.h"
#include "tests/support/wide_fixtures.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;

using test::render;
using test::RenderRun;

std::string colorsOf(const std::string& out) {
    auto v = json::parse(out);
    return v && v->is_object() ? boost::json::serialize(v->at("colors")) : "unreadable: " + out;
}

TEST(RenderVision, PrintsTheAnalysisOfAFile) {
    test::TempHome home;
    const fs::path file = home.dir("pics") / "red and blue.jpg";
    imaging::Image img = test::solidImage(90, 90, 1, 0, 0);
    for (int y = 60; y < 90; ++y)
        for (int x = 0; x < 90; ++x) {
            float* p = img.pixel(x, y);
            p[0] = 0, p[1] = 0, p[2] = 1;
        }
    test::writeJpeg(file, img);

    const RenderRun positive = render("'" + file.string() + "' --vision");
    EXPECT_EQ(positive.status, 0);
    auto v = json::parse(positive.out);
    ASSERT_TRUE(v && v->is_object()) << positive.out;
    EXPECT_EQ(v->at("read"), true);
    EXPECT_TRUE(v->at("tags").is_array() && v->at("ocrText").is_string());
    EXPECT_TRUE(v->at("featurePrint").is_null() || v->at("featurePrint").is_array());
    EXPECT_EQ(colorsOf(positive.out), R"(["red","rojo","blue","azul"])");

    const RenderRun negative = render("'" + file.string() + "' --vision --negative");
    EXPECT_EQ(negative.status, 0);
    EXPECT_NE(colorsOf(negative.out), colorsOf(positive.out));

    const RenderRun missing = render("'" + (home.root() / "none.jpg").string() + "' --vision");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "{\"read\":false,\"tags\":[],\"ocrText\":\"\",\"colors\":[],\"featurePrint\":null}\n");
    EXPECT_EQ(render("'" + file.string() + "'").status, 2);  // nothing asked
}

// Pictures a million pixels wide, whose reduced reads the program refuses,
// end the run with an error and its exit status, not an abort.
TEST(RenderVision, RefusesPicturesTooWideToReduce) {
    test::TempHome home;
    const fs::path dir = home.dir("wide");
    const std::vector<fs::path> files = {
        test::writeWideTiff(dir / "wide.tif", 1 << 20, 64),
        test::writeWidePng(dir / "wide.png", 1 << 20, 64),
        test::writeWidePng(dir / "interlaced.png", 1 << 20, 64, true),
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const RenderRun run = render("'" + file.string() + "' --stock generic --max 1600 -o '" + (dir / "out.png").string() + "'");
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

}  // namespace
