// A photo exports the same whatever was shown of it before: the develop
// view's first full render (1600 px) or a draft (800 px) measures nothing of
// its own for the photo, so the export that follows equals the export of a
// session that never showed it. A large negative with heavy grain is where a
// measurement at preview size lands elsewhere (its grain averages out at the
// smaller size): an export after such a preview differed visibly.
#include "develop/FastPreview.h"
#include "develop/PreviewFiles.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "output/SinglePhotoExport.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/grainy_negative.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace fs = std::filesystem;

namespace orv {
namespace {

using imaging::Image;

Image storedPicture(const fs::path& file) {
    imaging::DecodeOptions o;
    o.color = imaging::DecodeOptions::Color::AsStored;
    auto d = imaging::decodeFile(file, o);
    EXPECT_TRUE(d) << file;
    return d ? d->image : Image();
}

TEST(PreviewedExport, ExportsAsASessionThatNeverShowedThePhoto) {
    test::TempHome home;
    const fs::path original =
        test::writeJpeg(home.dir("neg") / "grano.jpg", test::grainyNegative(4600, 3000), {.quality = 95});
    struct Case {
        const char* what;
        std::int64_t previewMaxDim;  // 0: nothing shown before the export
        bool draft;
    } cases[] = {
        {"never-shown", 0, false},
        {"develop-view-1600", 1600, false},
        {"draft-800", 800, true},
    };
    engine::ImageProcessor& engine = engine::ImageProcessor::shared();
    develop::PreviewFileStore previas(home.dir("previas"));
    const develop::FastPreviewPlaces places{&previas, home.dir("thumbs")};
    std::optional<Image> fresh;
    std::optional<engine::DensityAnalysis> freshAnalysis;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case its own copy of the file: a path the engine has never
        // seen is, for the engine, a session that just started.
        const fs::path file = home.dir(c.what) / "grano.jpg";
        fs::copy_file(original, file);
        if (c.previewMaxDim > 0) {
            develop::FastPreviewRequest r;
            r.path = file.string();
            r.filmStock = "generic";
            r.isNegative = true;
            r.previewMaxDim = c.previewMaxDim;
            r.maxW = c.previewMaxDim;
            r.maxH = c.previewMaxDim * 5 / 8;
            r.draft = c.draft;
            ASSERT_NE(develop::renderFastPreview(engine, r, places).find("\"preview\""), std::string::npos);
        }
        output::ExportPhotoOptions o;
        o.path = file.string();
        o.filmStock = "generic";
        o.isNegative = true;
        o.format = "tiff";
        const fs::path dest = home.dir(c.what) / "export.tif";
        const auto reply = output::runPhotoExport(o, dest, false);
        ASSERT_TRUE(reply.contains("exported")) << boost::json::serialize(reply);
        const Image exported = storedPicture(dest);
        const auto analysis = engine.cachedDensityAnalysis(file.string(), std::nullopt);
        ASSERT_TRUE(analysis);
        if (!fresh) {
            fresh = exported;
            freshAnalysis = analysis;
            continue;
        }
        EXPECT_EQ(analysis, freshAnalysis);
        EXPECT_TRUE(test::samePixels(exported, *fresh)) << "RMSE " << test::rmse(exported, *fresh);
    }
}

}  // namespace
}  // namespace orv
