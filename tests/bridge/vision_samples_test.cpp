// The program's own analyser on real photos (Debian's darknet samples) and
// on printed words rendered here: suggestions through tagPhoto, the text of
// a full analysis. Skipped where this build has no classifier model or no
// text recogniser, or the samples are not installed.
#include <gtest/gtest.h>

#include <algorithm>

#include "library/vision/VisionTagger.h"
#include "output/sheet/Sheet8.h"
#include "platform/vision/SceneAnalysis.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;

const fs::path kSamples = "/usr/share/darknet/data";

TEST(VisionSamples, SuggestionsForTheDarknetPhotos) {
    if (!fs::exists(kSamples / "dog.jpg")) GTEST_SKIP() << "darknet's sample photos are not installed";
    if (!platform::vision::sceneClassifierAvailable()) GTEST_SKIP() << "no classifier model in this build";
    test::PhotoCatalogFixture f(bj::array{});
    struct Row {
        const char* file;
        const char* label;  // expected among the suggestions; null: none at all
    } rows[] = {{"dog.jpg", "dog"}, {"horses.jpg", "horse"}, {"eagle.jpg", "bird"}, {"scream.jpg", nullptr}};
    for (const auto& row : rows) {
        const bj::array tags = f.send("tagPhoto", {{"path", (kSamples / row.file).string()}}).at("tags").as_array();
        if (!row.label) {
            EXPECT_TRUE(tags.empty()) << row.file << " " << bj::serialize(tags);
            continue;
        }
        EXPECT_NE(std::find(tags.begin(), tags.end(), bj::value(row.label)), tags.end())
            << row.file << " " << bj::serialize(tags);
    }
}

TEST(VisionSamples, PrintedWordsAreRead) {
    test::TempHome home;
    auto page = output::sheet::makePage(900, 320);
    ASSERT_TRUE(page.ok());
    output::sheet::fillRect(page, 0, 0, 900, 320, output::sheet::greySrgb(1));
    output::sheet::TextStyle style;
    style.size = 64;
    output::sheet::drawTextAt(page, "Cámara Niño", style, 40, 40);
    output::sheet::drawTextAt(page, "Señoría 1975", style, 40, 170);
    auto jpeg = output::sheet::encodeJpeg(page, 0.95);
    ASSERT_TRUE(jpeg);
    const fs::path file = home.dir("text") / "words.jpg";
    test::writeBytes(file, std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()));

    const auto analysis = library::vision::VisionTagger::shared()->analyze(file.string(), false);
    ASSERT_TRUE(analysis.pictureRead);
    if (analysis.ocrText.empty()) GTEST_SKIP() << "no text recogniser in this build";
    EXPECT_NE(analysis.ocrText.find("Cámara Niño"), std::string::npos) << analysis.ocrText;
    EXPECT_NE(analysis.ocrText.find("Señoría 1975"), std::string::npos) << analysis.ocrText;

    if (fs::exists(kSamples / "dog.jpg")) {
        EXPECT_EQ(library::vision::VisionTagger::shared()->analyze((kSamples / "dog.jpg").string(), false).ocrText, "");
    }
}

}  // namespace
