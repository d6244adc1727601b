// Valid pictures a million pixels wide, whose reduced reads the program
// refuses: through the page's actions they are unreadable files like any
// other. An import lists them as failed and imports the rest; a fast
// preview on a base of 1600 pixels answers the decode's own error.
#include <gtest/gtest.h>

#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/wide_fixtures.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;

constexpr int kWide = 1 << 20;

TEST(WidePictureActions, ImportAndPreviewAnswerThemAsUnreadable) {
    test::PhotoCatalogFixture f;
    const fs::path dir = f.home.dir("roll");
    const std::vector<fs::path> wide = {
        test::writeWideTiff(dir / "wide.tif", kWide, 64),
        test::writeWidePng(dir / "wide.png", kWide, 64),
        test::writeWidePng(dir / "interlaced.png", kWide, 64, true),
    };
    const fs::path plain = test::writePng(dir / "plain.png", test::solidImage(60, 40, 0.4f, 0.4f, 0.4f));
    f.start();

    bj::array paths;
    for (const auto& p : wide) paths.emplace_back(p.string());
    paths.emplace_back(plain.string());
    const bj::object imported = f.send("importForcePaths", {{"paths", paths}, {"modo", "pos"}});
    EXPECT_EQ(imported.at("failed"), (bj::array{"wide.tif", "wide.png", "interlaced.png"}));
    ASSERT_EQ(imported.at("files").as_array().size(), 1u);
    EXPECT_EQ(f.catalog().store().snapshot().size(), 1u);

    for (const auto& p : wide) {
        SCOPED_TRACE(p.filename().string());
        const bj::object preview =
            f.send("fastPreview", {{"path", p.string()}, {"filmStock", "generic"}, {"isNegative", false},
                                   {"previewMaxDim", 1600}, {"maxW", 800}, {"maxH", 600}});
        EXPECT_EQ(preview, (bj::object{{"error", "previewBase devolvió nil (decodificación o conversión)"}}));
    }
}

}  // namespace
