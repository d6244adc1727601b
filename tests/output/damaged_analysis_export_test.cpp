// An export of a photo whose stored analysis no conversion can use (a
// damaged catalog record, readable but with a zero film base) writes nothing
// and answers with the develop view's words and mark, so the photographer
// learns that the photo needs analysing again instead of receiving an
// all-black picture.
#include "engine/ImageProcessor.h"
#include "output/SinglePhotoExport.h"
#include "platform/prefs.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv {
namespace {

TEST(DamagedAnalysisExport, IsRefusedWithTheDevelopViewsWords) {
    test::TempHome home;
    const fs::path file = test::writePng(home.dir("neg") / "danado.png", test::syntheticNegative(600, 400));
    const std::string damaged =
        R"({"base":[0,0.5,0.3],"ctrlX":[[0,1],[0,1],[0,1]],"ctrlY":[[0,1],[0,1],[0,1]],"bp":0.1,"wp":1.2})";
    engine::ImageProcessor& engine = engine::ImageProcessor::shared();
    engine.loadFrozenAnalyses(bj::array{bj::object{{"path", file.string()}, {"densityAnalysis", damaged}}});
    platform::Prefs::shared().setString("orv_lang", "en");
    output::ExportPhotoOptions o;
    o.path = file.string();
    o.filmStock = "generic";
    o.isNegative = true;
    o.format = "jpeg";
    const fs::path dest = home.dir("out") / "danado.jpg";
    EXPECT_EQ(output::runPhotoExport(o, dest, false),
              (bj::object{{"error", "The stored analysis of this photo is damaged: analyse it again."},
                          {"analisisDanado", true}}));
    EXPECT_FALSE(fs::exists(dest));
    platform::Prefs::shared().remove("orv_lang");
}

}  // namespace
}  // namespace orv
