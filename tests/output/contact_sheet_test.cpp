// Contact sheet geometry, drawing and file name, with renders made by the
// test (no catalog or engine needed).
#include "output/ContactSheet.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include "tests/output/PagePixels.h"
#include "tests/support/fixtures.h"

namespace orv::output {
namespace {

using page_pixels::Px;
using page_pixels::pixelAt;

TEST(ContactGeometry, SizesTable) {
    struct Case {
        std::int64_t columnas, anchoPx;
        bool numeros;
        int photos;
        bool made;
        int cols, rows, width, height;  // height 0: not checked
    };
    const Case cases[] = {
        {1, 600, false, 1, true, 1, 1, 600, 405},       // the worked example
        {1, 4000, true, 11, true, 1, 11, 4000, 28684},  // 172 + 2592 n
        {1, 4000, true, 12, false, 0, 0, 0, 0},         // 31276 is too tall
        {0, 3000, true, 2, true, 1, 2, 3000, 0},        // columns below 1 give 1
        {-5, 3000, true, 2, true, 1, 2, 3000, 0},
        {20, 3000, true, 13, true, 12, 2, 3000, 0},
        {3, 3000, true, 7, true, 3, 3, 3000, 0},
        {6, 100, true, 1, true, 6, 1, 600, 0},
        {6, 50000, true, 1, true, 6, 1, 12000, 0},
    };
    for (const Case& c : cases) {
        HojaContactos h;
        h.columnas = c.columnas;
        h.anchoPx = c.anchoPx;
        h.numeros = c.numeros;
        const auto g = contactGeometry(h, c.photos);
        SCOPED_TRACE(testing::Message() << c.columnas << " cols, " << c.anchoPx << " px, " << c.photos << " photos");
        ASSERT_EQ(bool(g), c.made);
        if (!g) continue;
        EXPECT_EQ(g->cols, c.cols);
        EXPECT_EQ(g->rows, c.rows);
        EXPECT_EQ(g->width, c.width);
        if (c.height) {
            EXPECT_EQ(g->height, c.height);
        }
    }
    HojaContactos none;
    EXPECT_FALSE(contactGeometry(none, 0));
}

TEST(ContactGeometry, CaptionBandOnlyWithCaptions) {
    HojaContactos h;
    h.columnas = 1;
    h.anchoPx = 600;
    h.numeros = false;
    const auto bare = contactGeometry(h, 2);
    ASSERT_TRUE(bare);
    EXPECT_DOUBLE_EQ(bare->pitch, bare->gap + bare->cellH);  // rows one gap apart
    h.nombres = true;
    const auto named = contactGeometry(h, 2);
    ASSERT_TRUE(named);
    EXPECT_DOUBLE_EQ(named->caption, 0.016 * 600);
}

TEST(ContactSheet, PaperPhotoCentredAndEmptyCells) {
    // Two columns at 1100 px with a title: 1100 x 519. The first photo is
    // square and red, centred in its 3:2 cell; the second has no render and
    // leaves bare paper.
    HojaContactos h;
    h.columnas = 2;
    h.anchoPx = 1100;
    h.titulo = "rollo";
    const std::vector<library::SharedRecord> records = {
        std::make_shared<library::PhotoRecord>(boost::json::object{{"id", "a"}, {"filename", "a.tif"}}),
        std::make_shared<library::PhotoRecord>(boost::json::object{{"id", "b"}}),
    };
    int calls = 0;
    CellRender render = [&](const library::PhotoRecord& r) -> std::optional<imaging::Image> {
        ++calls;
        if (library::textOf(r, "id") == "b") return std::nullopt;
        return test::solidImage(300, 300, 1, 0, 0);
    };
    sheet::Canvas8 page = composeContactSheet(records, h, render);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.width, 1100);
    EXPECT_EQ(page.height, 519);
    EXPECT_EQ(calls, 2);
    const auto g = *contactGeometry(h, 2);
    const int cx = int(g.cellLeft(0) + g.cellW / 2), cy = int(g.cellTop(0) + g.cellH / 2);
    const Px centre = pixelAt(page, cx, cy);
    EXPECT_GT(centre.r, 200);
    EXPECT_LT(centre.g, 60);
    // The square is ch wide: just outside it, left and right, is paper.
    const int side = int(g.cellH / 2) + 3;
    for (int x : {cx - side, cx + side}) {
        const Px p = pixelAt(page, x, cy);
        EXPECT_GT(p.g, 230) << x;
    }
    const Px paper = pixelAt(page, 2, 2);
    EXPECT_NEAR(paper.r, 248, 2);
    EXPECT_NEAR(paper.b, 241, 3);
    const Px empty = pixelAt(page, int(g.cellLeft(1) + g.cellW / 2), cy);
    EXPECT_EQ(empty.g, paper.g);

    h.papelOscuro = true;
    sheet::Canvas8 dark = composeContactSheet(records, h, render);
    ASSERT_TRUE(dark.ok());
    EXPECT_LT(pixelAt(dark, 2, 2).g, 25);
}

TEST(ContactSheet, CellsDrawnInOrderWithLookAhead) {
    // Ten photos whose renders take different times still land in their
    // own cells: each render is a grey that names its index.
    HojaContactos h;
    h.columnas = 5;
    h.anchoPx = 1000;
    h.numeros = false;
    std::vector<library::SharedRecord> records;
    for (int i = 0; i < 10; ++i)
        records.push_back(std::make_shared<library::PhotoRecord>(boost::json::object{{"id", std::to_string(i)}}));
    CellRender render = [](const library::PhotoRecord& r) -> std::optional<imaging::Image> {
        const int i = std::stoi(std::string(*library::textOf(r, "id")));
        const float v = float(i) / 10.0f;
        return test::solidImage(60, 40, v, v, v);
    };
    sheet::Canvas8 page = composeContactSheet(records, h, render);
    ASSERT_TRUE(page.ok());
    const auto g = *contactGeometry(h, 10);
    for (int i = 0; i < 10; ++i) {
        const Px p = pixelAt(page, int(g.cellLeft(i) + g.cellW / 2), int(g.cellTop(i) + g.cellH / 2));
        EXPECT_NEAR(p.g, int(i / 10.0 * 255 + 0.5), 2) << i;
    }
}

TEST(ContactSheet, ProposedFileName) {
    EXPECT_EQ(contactSheetFileName(""), "Hoja de contactos \u2014 hoja de contactos.jpg");
    EXPECT_EQ(contactSheetFileName("/\\:*?\"<>|"), " \u2014 hoja de contactos.jpg");
    EXPECT_EQ(contactSheetFileName(" Roll 3: a/b "), " Roll 3 ab  \u2014 hoja de contactos.jpg");
}

}  // namespace
}  // namespace orv::output
