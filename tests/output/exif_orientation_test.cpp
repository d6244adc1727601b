// One rule for the EXIF orientation tag across every renderer of a photo:
// positives and negatives of the classic stocks are turned upright by it
// before the quarter turns, negatives of the density stocks (whose linear
// decode ignores the tag) never are. Each renderer below must show the same
// picture the same way up, so a crop drawn on a preview means the same
// region in the export, the curtain and the bake.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <string>
#include <variant>

#include "develop/Bake.h"
#include "engine/ImageProcessor.h"
#include "engine/preview/PreviewBase.h"
#include "output/Curtain.h"
#include "output/SinglePhotoExport.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::output {
namespace {

struct Photo {
    std::string path, filmStock;
    bool isNegative;
    int rotate90;
};

struct Shape {
    int width = 0, height = 0;
    int brightestCorner = -1;  // 0 top left, 1 top right, 2 bottom right, 3 bottom left; -1 not measured
};

float luma(const imaging::Image& img, int x, int y) {
    const float* p = img.pixel(x, y);
    return p[0] + p[1] + p[2];
}

Shape shapeOf(const imaging::Image& img) {
    Shape s{img.width(), img.height()};
    const int r = img.width() - 1, b = img.height() - 1;
    const float corners[4] = {luma(img, 0, 0), luma(img, r, 0), luma(img, r, b), luma(img, 0, b)};
    s.brightestCorner = 0;
    for (int i = 1; i < 4; ++i)
        if (corners[i] > corners[s.brightestCorner]) s.brightestCorner = i;
    return s;
}

using Renderer = std::function<std::optional<Shape>(const Photo&)>;

std::optional<Shape> exported(const Photo& p) {
    ExportPhotoOptions o;
    o.path = p.path;
    o.filmStock = p.filmStock;
    o.isNegative = p.isNegative;
    o.rotate90 = p.rotate90;
    auto img = renderExportPhoto(o);
    if (!img) return std::nullopt;
    return shapeOf(*img);
}

std::optional<Shape> curtain(const Photo& p) {
    const bj::object record{{"id", "c"}, {"path", p.path}, {"filmStock", p.filmStock},
                            {"isNegative", p.isNegative}, {"rotate90", p.rotate90}};
    auto page = composeCurtain(record, 50, "", "");
    if (!std::holds_alternative<sheet::Canvas8>(page)) return std::nullopt;
    // The page is the photo's size; its divider and labels hide the corners.
    const auto& canvas = std::get<sheet::Canvas8>(page);
    return Shape{canvas.width, canvas.height};
}

std::optional<Shape> baked(const Photo& p) {
    develop::BakeRequest rq{.path = p.path, .filmStock = p.filmStock, .isNegative = p.isNegative,
                            .rotate90 = p.rotate90};
    auto img = develop::bakedPicture(engine::ImageProcessor::shared(), rq);
    if (!img) return std::nullopt;
    return shapeOf(*img);
}

std::optional<Shape> previewed(const Photo& p) {
    engine::PreviewRequest rq{.path = p.path, .filmStock = p.filmStock, .isNegative = p.isNegative,
                              .rotate90 = p.rotate90};
    auto img = engine::previewBase(engine::ImageProcessor::shared(), rq);
    if (!img) return std::nullopt;
    return shapeOf(*img);
}

TEST(ExifOrientation, EveryRendererTurnsAPhotoTheSameWay) {
    test::TempHome home;
    const fs::path dir = home.dir("photos");
    // 300 x 200 as stored, brightest at the bottom right; tag 6 shows it a
    // quarter turn clockwise, 200 x 300 with that corner at the bottom left.
    const imaging::Image stored = test::gradientImage(300, 200);
    const std::string tagged = test::writeJpeg(dir / "tagged6.jpg", stored, {.exifOrientation = 6}).string();
    const std::string plain = test::writeJpeg(dir / "plain.jpg", stored).string();

    const struct {
        const char* what;
        Photo photo;
        Shape shown;  // corner measured only for positives (-1: the renderers must agree)
    } cases[] = {
        {"positive tagged 6", {tagged, "generic", false, 0}, {200, 300, 3}},
        {"positive tagged 6, one more quarter turn", {tagged, "generic", false, 1}, {300, 200, 0}},
        {"positive untagged", {plain, "generic", false, 0}, {300, 200, 2}},
        {"classic negative tagged 6", {tagged, "portra400", true, 0}, {200, 300, -1}},
        {"density negative tagged 6: as stored", {tagged, "generic", true, 0}, {300, 200, -1}},
        {"density negative tagged 6, one quarter turn", {tagged, "generic", true, 1}, {200, 300, -1}},
    };
    const struct {
        const char* name;
        Renderer render;
        bool corners;
    } renderers[] = {
        {"export", exported, true}, {"curtain", curtain, false}, {"bake", baked, true}, {"preview", previewed, true},
    };
    for (const auto& c : cases) {
        std::optional<int> agreedCorner;
        for (const auto& r : renderers) {
            const auto shape = r.render(c.photo);
            ASSERT_TRUE(shape) << c.what << ": " << r.name;
            EXPECT_EQ(shape->width, c.shown.width) << c.what << ": " << r.name;
            EXPECT_EQ(shape->height, c.shown.height) << c.what << ": " << r.name;
            if (!r.corners) continue;
            if (c.shown.brightestCorner >= 0) EXPECT_EQ(shape->brightestCorner, c.shown.brightestCorner) << c.what << ": " << r.name;
            if (!agreedCorner) agreedCorner = shape->brightestCorner;
            EXPECT_EQ(shape->brightestCorner, *agreedCorner) << c.what << ": " << r.name << " turns another way";
        }
    }
}

}  // namespace
}  // namespace orv::output
