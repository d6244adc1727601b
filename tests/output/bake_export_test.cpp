// A bake and an export of the same photo develop its edits the same way:
// with the same highlight curve, auxiliary highlight image and skin key.
#include "develop/Bake.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "output/SinglePhotoExport.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace fs = std::filesystem;

namespace orv {
namespace {

using imaging::Image;

// The largest difference between two pictures of the same size, in 8-bit
// codes over the colour channels.
int largestCodeDifference(const Image& a, const Image& b) {
    // Channels are clamped to [0, 1], scaled by 255 and rounded with lround, so 0.5 becomes 128.
    // Only a's size is iterated, so callers check the sizes match first.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const int ca = int(std::lround(std::clamp(a.pixel(x, y)[c], 0.0f, 1.0f) * 255));
                const int cb = int(std::lround(std::clamp(b.pixel(x, y)[c], 0.0f, 1.0f) * 255));
                worst = std::max(worst, std::abs(ca - cb));
            }
    return worst;
}

// Decodes with Color::AsStored, so the file's values are compared without colour conversion. On
// failure it records a failed expectation and returns an empty Image, which then fails the size
// assertions.
Image storedPicture(const fs::path& file) {
    imaging::DecodeOptions o;
    o.color = imaging::DecodeOptions::Color::AsStored;
    auto d = imaging::decodeFile(file, o);
    EXPECT_TRUE(d) << file;
    return d ? d->image : Image();
}

// One test case: the file, its film stock, whether it is a negative, an optional crop, and a
// rotate90 count passed straight through.
struct Photo {
    const char* what;
    fs::path file;
    std::string filmStock;
    bool isNegative;
    std::optional<std::vector<double>> crop;
    int rotate90;
};

// The export carries the same edit inputs as the bake, with the format fixed to TIFF and the
// colour space to "p3".
output::ExportPhotoOptions exportOf(const Photo& p, const adjust::EditParams& params) {
    output::ExportPhotoOptions o;
    o.path = p.file.string();
    o.params = params;
    o.filmStock = p.filmStock;
    o.isNegative = p.isNegative;
    o.crop = p.crop;
    o.rotate90 = p.rotate90;
    o.format = "tiff";
    o.colorSpace = "p3";
    return o;
}

// The id also names the baked file, <id>.tiff, under bakedDir.
develop::BakeRequest bakeOf(const Photo& p, const adjust::EditParams& params, const std::string& id) {
    return {.path = p.file.string(), .params = params, .filmStock = p.filmStock, .isNegative = p.isNegative,
            .photoId = id, .crop = p.crop, .rotate90 = p.rotate90};
}

TEST(BakeAndExport, TheSamePhotoWithHighlightRecoveryAgreesWithinOneCode) {
    test::TempHome home;
    const fs::path dir = home.dir("fotos");
    const fs::path positive = test::writeTiff(dir / "pos.tif", test::gradientImage(360, 240));
    const fs::path negative = test::writeTiff(dir / "neg.tif", test::syntheticNegative(360, 240));
    const std::vector<double> crop{0.1, 0.05, 0.8, 0.85};
    const Photo photos[] = {
        {"positive", positive, "", false, std::nullopt, 0},
        {"positive, turned and straightened", positive, "", false, std::vector<double>{0.1, 0.1, 0.7, 0.7, 4}, 1},
        {"negative of a classic stock, cropped", negative, "portra400", true, crop, 3},
    };
    auto& engine = engine::ImageProcessor::shared();
    // The single edit under test is "altas" set to -2.
    const adjust::EditParams altas{{"altas", -2}};
    int n = 0;
    for (const Photo& p : photos) {
        SCOPED_TRACE(p.what);
        // A distinct id for each case keeps the baked files and exports from overwriting each
        // other.
        const std::string id = "bake" + std::to_string(n++);
        const std::string reply = develop::bakeEdits(engine, nullptr, bakeOf(p, altas, id), {.bakedDir = dir / "baked"});
        // bakeEdits answers with JSON text, so success is checked as a substring.
        ASSERT_NE(reply.find("\"baked\":true"), std::string::npos) << reply;
        const fs::path exported = dir / "out" / (id + ".tiff");
        fs::create_directories(exported.parent_path());
        const auto result = output::runPhotoExport(exportOf(p, altas), exported, false);
        ASSERT_TRUE(result.contains("exported")) << boost::json::serialize(result);

        const Image baked = storedPicture(dir / "baked" / (id + ".tiff"));
        const Image shown = storedPicture(exported);
        ASSERT_EQ(baked.width(), shown.width());
        ASSERT_EQ(baked.height(), shown.height());
        // Bake and export must agree within one 8-bit code on every channel.
        EXPECT_LE(largestCodeDifference(baked, shown), 1);
    }
    // The edit is not a no-op on these pictures.
    auto plain = output::renderExportPhoto(exportOf(photos[0], {}));
    auto recovered = output::renderExportPhoto(exportOf(photos[0], altas));
    ASSERT_TRUE(plain && recovered);
    EXPECT_GT(largestCodeDifference(*plain, *recovered), 10);
}

// A density-stock negative bakes through the classic inversion while its
// export uses the density engine, so the two pictures differ; recovery still
// reads the same auxiliary image in both and scales each pixel by the same
// gains.
TEST(BakeAndExport, DensityNegativeRecoversHighlightsWithTheSameGains) {
    test::TempHome home;
    const fs::path negative = test::writeTiff(home.dir("fotos") / "neg.tif", test::syntheticNegative(360, 240));
    const Photo p{"generic negative", negative, "generic", true, std::vector<double>{0.05, 0.1, 0.9, 0.8}, 1};
    auto& engine = engine::ImageProcessor::shared();
    const adjust::EditParams altas{{"altas", -2}};
    const auto bakeBase = develop::bakedPicture(engine, bakeOf(p, {}, "b"));
    const auto bakeAltas = develop::bakedPicture(engine, bakeOf(p, altas, "b"));
    const auto exportBase = output::renderExportPhoto(exportOf(p, {}));
    const auto exportAltas = output::renderExportPhoto(exportOf(p, altas));
    ASSERT_TRUE(bakeBase && bakeAltas && exportBase && exportAltas);
    ASSERT_EQ(bakeBase->width(), exportBase->width());
    ASSERT_EQ(bakeBase->height(), exportBase->height());
    int compared = 0, recovered = 0;
    double worst = 0;
    // Every third pixel is compared. Channels under 0.05 in either base picture are skipped so the
    // ratios do not divide by near-zero values.
    for (int y = 0; y < bakeBase->height(); y += 3)
        for (int x = 0; x < bakeBase->width(); x += 3)
            for (int c = 0; c < 3; ++c) {
                const float b0 = bakeBase->pixel(x, y)[c], e0 = exportBase->pixel(x, y)[c];
                if (b0 < 0.05f || e0 < 0.05f) continue;
                const double gainBake = bakeAltas->pixel(x, y)[c] / b0;
                const double gainExport = exportAltas->pixel(x, y)[c] / e0;
                worst = std::max(worst, std::abs(gainBake - gainExport));
                ++compared;
                // A channel counts as recovered when the export scales it below 0.98.
                if (gainExport < 0.98) ++recovered;
            }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(recovered, 100) << "the highlights are pulled down somewhere";
    // The two pipelines must agree on each gain within 0.001, even though their base pictures
    // differ.
    EXPECT_LT(worst, 1e-3);
}

}  // namespace
}  // namespace orv
