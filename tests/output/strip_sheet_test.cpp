// Strip sheet geometry and drawing, with renders made by the test (no
// catalog or engine needed).
#include "output/StripSheet.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#include "tests/output/PagePixels.h"
#include "tests/support/fixtures.h"
#include "tests/support/TreePaths.h"

namespace orv::output {
namespace {

using page_pixels::Px;
using page_pixels::pixelAt;

TEST(StripGeometry, SizesAndClampsTable) {
    struct Case {
        std::int64_t porTira, anchoPx;
        double espacioFilas;
        bool film;
        int photos;
        int p, w, h;
        double gap;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {6, 1200, 20, true, 3, 6, 1200, 1292, 20},
        {6, 1200, 20, false, 3, 6, 1200, 1029, 20},
        // Short strips of many rows: the height holds at 29000, the width shrinks.
        {1, 4000, 20, true, 2, 2, 3682, 29000, 20},
        {25, 1200, 20, true, 3, 10, 1200, 0, 20},
        {6, 100, -5, true, 1, 6, 600, 0, 0},
        {6, 20000, 100, true, 1, 6, 14000, 0, 60},
        {6, 1200, nan, true, 1, 6, 1200, 1292, 20},
        // Forty photos in strips of six need seven rows, not six.
        {6, 1200, 0, false, 40, 6, 1200, 0, 0},
    };
    for (const Case& c : cases) {
        HojaTiras h;
        h.porTira = c.porTira;
        h.anchoPx = c.anchoPx;
        h.espacioFilas = c.espacioFilas;
        h.conPelicula = c.film;
        const auto g = stripGeometry(h, c.photos);
        ASSERT_TRUE(g) << c.porTira << " " << c.anchoPx;
        EXPECT_EQ(g->p, c.p);
        EXPECT_EQ(g->w, c.w);
        if (c.h) {
            EXPECT_EQ(g->h, c.h);
        }
        EXPECT_EQ(g->g, c.gap);
        EXPECT_EQ(g->rows, std::max((c.photos + c.p - 1) / c.p, (36 + c.p - 1) / c.p));
    }
    EXPECT_FALSE(stripGeometry(HojaTiras{}, 0));
}

imaging::Image solid(int w, int h, float r, float g, float b) { return test::solidImage(w, h, r, g, b); }

// Records by filename; the fake render answers a landscape red picture, a
// portrait one whose top half is green and bottom half blue, or nothing.
struct Renders {
    std::vector<std::pair<int, int>> progress;
    std::mutex mu;  // renders run on several threads
    std::vector<double> sizes;
    StripRender render() {
        return [this](const library::PhotoRecord& r, double size) -> std::optional<imaging::Image> {
            {
                std::lock_guard lk(mu);
                sizes.push_back(size);
            }
            const std::string name(library::textOf(r, "filename").value_or(""));
            if (name == "red") return solid(300, 200, 0.9f, 0.05f, 0.05f);
            if (name == "tall") {
                imaging::Image im = solid(200, 300, 0.05f, 0.8f, 0.05f);
                imaging::Image blue = solid(200, 150, 0.05f, 0.05f, 0.9f);
                for (int y = 150; y < 300; ++y)
                    for (int x = 0; x < 200; ++x)
                        for (int ch = 0; ch < 4; ++ch) im.row(y)[x * 4 + ch] = blue.row(y - 150)[x * 4 + ch];
                return im;
            }
            return std::nullopt;
        };
    }
};

std::vector<library::SharedRecord> recordsNamed(std::initializer_list<const char*> names) {
    std::vector<library::SharedRecord> out;
    for (const char* n : names)
        out.push_back(std::make_shared<library::PhotoRecord>(boost::json::object{{"id", n}, {"filename", n}}));
    return out;
}

TEST(StripSheet, FilmWindowsPortraitsAndBlankRows) {
    HojaTiras h;
    h.anchoPx = 1200;
    h.papelClaro = true;
    Renders fake;
    std::vector<std::pair<int, int>> calls;
    auto page = composeStripSheet(recordsNamed({"red", "tall", "none"}), h, fake.render(),
                                  [&](int i, int n) { calls.emplace_back(i, n); });
    ASSERT_TRUE(page.ok());
    const auto g = *stripGeometry(h, 3);
    ASSERT_EQ(page.width, 1200);
    ASSERT_EQ(page.height, 1292);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));
    EXPECT_EQ(fake.sizes, std::vector<double>(3, 1200.0));  // 375 s is below the floor
    const double s = g.s, T = g.rowTop(0);
    auto window = [&](int k, double fx, double fy) {
        const double x = 34 + g.c + k * (150 + g.c) + fx * 150, y = T + geo_tira::banda + fy * 100;
        return pixelAt(page, int(x * s), int(y * s));
    };
    const Px red = window(0, 0.5, 0.5);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 60);
    // The portrait lies a quarter turn clockwise: its top (green) at the right.
    EXPECT_GT(window(1, 0.9, 0.5).g, 150);
    EXPECT_GT(window(1, 0.1, 0.5).b, 150);
    // No picture: the film shows through; so do the rounded corners.
    const Px film = window(2, 0.5, 0.5);
    EXPECT_LT(film.r + film.g + film.b, 60);
    // Film above the frames, light paper on the rows past the last photo.
    const Px above = pixelAt(page, int((34 + 40) * s), int((T + 3) * s));
    EXPECT_LT(above.r + above.g + above.b, 60);
    const Px blank = pixelAt(page, int(200 * s), int((g.rowTop(2) + 50) * s));
    EXPECT_GT(blank.r, 220);
}

TEST(StripSheet, WindowsHaveRoundedCorners) {
    HojaTiras h;
    h.anchoPx = 4000;
    Renders fake;
    auto page = composeStripSheet(recordsNamed({"red"}), h, fake.render());
    ASSERT_TRUE(page.ok());
    const auto g = *stripGeometry(h, 1);
    const double s = g.s, left = 34 + g.c, top = g.rowTop(0) + geo_tira::banda;
    auto at = [&](double dx, double dy) { return pixelAt(page, int((left + dx) * s), int((top + dy) * s)); };
    EXPECT_LT(at(0.4, 0.4).r, 60);   // outside the 3-unit arc: film
    EXPECT_GT(at(3, 0.4).r, 200);    // along the edge: the photo
    EXPECT_LT(at(149.6, 99.6).r, 60);
}

TEST(StripSheet, WithoutFilmPortraitsStandUprightWhenAsked) {
    HojaTiras h;
    h.anchoPx = 1200;
    h.conPelicula = false;
    h.girarVerticales = false;
    Renders fake;
    auto page = composeStripSheet(recordsNamed({"tall"}), h, fake.render());
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.height, 1029);
    const auto g = *stripGeometry(h, 1);
    const double s = g.s, T = g.rowTop(0);
    // Fitted to the window's height: green above, blue below, paper beside.
    EXPECT_GT(pixelAt(page, int((34 + 75) * s), int((T + 20) * s)).g, 150);
    EXPECT_GT(pixelAt(page, int((34 + 75) * s), int((T + 80) * s)).b, 150);
    const Px side = pixelAt(page, int((34 + 5) * s), int((T + 50) * s));
    EXPECT_LT(side.r + side.g + side.b, 60);  // dark paper
}

TEST(StripSheet, SameInputsSamePixels) {
    HojaTiras h;
    h.anchoPx = 900;
    h.titulo = "Rollo de prueba";
    h.nota = "nota";
    Renders fake;
    auto a = composeStripSheet(recordsNamed({"red", "tall"}), h, fake.render());
    auto b = composeStripSheet(recordsNamed({"red", "tall"}), h, fake.render());
    ASSERT_TRUE(a.ok() && b.ok());
    cairo_surface_flush(a.surface.get());
    cairo_surface_flush(b.surface.get());
    const std::size_t bytes = std::size_t(cairo_image_surface_get_stride(a.surface.get())) * a.height;
    EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(a.surface.get()), cairo_image_surface_get_data(b.surface.get()),
                          bytes),
              0);
}


std::size_t pageBytes(sheet::Canvas8& page) {
    cairo_surface_flush(page.surface.get());
    return std::size_t(cairo_image_surface_get_stride(page.surface.get())) * page.height;
}

// The pixels where two pages differ, as a bounding box [x0, x1) × [y0, y1).
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
};
Box differences(sheet::Canvas8& a, sheet::Canvas8& b) {
    pageBytes(a);
    pageBytes(b);
    Box box;
    const int stride = cairo_image_surface_get_stride(a.surface.get());
    const auto* pa = cairo_image_surface_get_data(a.surface.get());
    const auto* pb = cairo_image_surface_get_data(b.surface.get());
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (std::memcmp(pa + std::size_t(y) * stride + x * 4, pb + std::size_t(y) * stride + x * 4, 4) != 0) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
            }
    return box;
}

TEST(StripSheet, MarksLandInTheirWindowOnly) {
    HojaTiras h;
    h.anchoPx = 1200;
    h.papelClaro = true;
    Renders fake;
    const auto records = recordsNamed({"red", "tall", "none"});
    auto plain = composeStripSheet(records, h, fake.render());
    // An entry under an id that is not on the sheet draws nothing.
    h.marcas = {{"elsewhere", boost::json::object{{"flag", "pick"}}}};
    auto stray = composeStripSheet(records, h, fake.render());
    ASSERT_TRUE(plain.ok() && stray.ok());
    EXPECT_TRUE(differences(plain, stray).empty());

    h.marcas = {{"tall", boost::json::object{{"p", 1}, {"kp", "a"}, {"flag", "pick"}, {"ko", "b"}}}};
    auto marked = composeStripSheet(records, h, fake.render());
    ASSERT_TRUE(marked.ok());
    const auto g = *stripGeometry(h, 3);
    const double s = g.s, fx = 34 + g.c + (150 + g.c), fy = g.rowTop(0) + geo_tira::banda;
    const Box d = differences(plain, marked);
    ASSERT_FALSE(d.empty());
    // Within the window, give or take the marks' turn and scale.
    EXPECT_GE(d.x0, int((fx - 5) * s));
    EXPECT_LE(d.x1, int((fx + 155) * s) + 1);
    EXPECT_GE(d.y0, int((fy - 5) * s));
    EXPECT_LE(d.y1, int((fy + 105) * s) + 1);
    // An amber dot at the top right of the window, over the picture.
    int amber = 0;
    for (double ux = fx + 0.80 * 150; ux < fx + 0.88 * 150; ux += 0.5)
        for (double uy = fy + 0.12 * 100; uy < fy + 0.20 * 100; uy += 0.5) {
            const Px p = pixelAt(marked, int(ux * s), int(uy * s));
            amber += p.r > 150 && p.g > 100 && p.b < 90;
        }
    EXPECT_GT(amber, 40);
    // The same sheet again: the same strokes.
    auto again = composeStripSheet(records, h, fake.render());
    EXPECT_TRUE(differences(marked, again).empty());
}

TEST(StripSheet, MarksWithoutFilmAndOnARepeatedPhoto) {
    HojaTiras h;
    h.anchoPx = 1200;
    h.conPelicula = false;
    h.marcas = {{"red", boost::json::object{{"flag", "reject"}, {"kx", "b"}}}};
    Renders fake;
    auto page = composeStripSheet(recordsNamed({"red", "red"}), h, fake.render());
    ASSERT_TRUE(page.ok());
    const auto g = *stripGeometry(h, 2);
    // Without film the frames touch: the second starts 150 units on. The
    // light cross is drawn over the red picture of both, alike.
    auto light = [&](double left) {
        int n = 0;
        for (double ux = left + 2; ux < left + 148; ux += 0.5)
            for (double uy = g.rowTop(0) + 2; uy < g.rowTop(0) + 98; uy += 0.5)
                n += pixelAt(page, int(ux * g.s), int(uy * g.s)).g > 150;
        return n;
    };
    const int first = light(34), second = light(34 + 150);
    EXPECT_GT(first, 1500);
    EXPECT_NEAR(second, first, first / 10);
}

// A full roll with every mark kind in every colour, written for a person to
// look at (test output folder, strips/roll-36.png).
TEST(StripSheet, ReviewSheetOfThirtySixFrames) {
    ::setenv("ORV_RESOURCE_DIR", orv::test::buildTree().c_str(), 1);
    HojaTiras h;
    h.anchoPx = 2400;
    h.titulo = "Carrete 14 \u2014 Lisboa";
    h.subtitulo = "Ilford HP5 a 800";
    h.twincheck = "Lab 0412";
    h.nota = "Revelado en casa";
    h.borde = " hp5 plus ";
    std::vector<library::SharedRecord> records;
    const char* codes[] = {"v", "b", "a"};
    for (int i = 0; i < 36; ++i) {
        const std::string id = "frame" + std::to_string(i);
        records.push_back(std::make_shared<library::PhotoRecord>(
            boost::json::object{{"id", id}, {"filename", i % 7 == 3 ? "tall" : "red"}}));
        const std::string k = codes[(i / 6) % 3];
        boost::json::object entry;
        switch (i % 6) {
        case 0: entry = {{"flag", "pick"}, {"ko", k}}; break;
        case 1: entry = {{"flag", "reject"}, {"kx", k}}; break;
        case 2: entry = {{"c", 1}, {"kc", k}}; break;
        case 3: entry = {{"t", 1}, {"kt", k}}; break;
        case 4: entry = {{"p", 1}, {"kp", k}}; break;
        default: entry = {{"flag", "pick"}, {"c", 1}, {"t", 1}, {"p", 1}, {"ko", "a"}, {"kp", "b"}}; break;
        }
        h.marcas[id] = entry;
    }
    Renders fake;
    auto page = composeStripSheet(records, h, fake.render());
    ASSERT_TRUE(page.ok());
    const std::filesystem::path out = orv::test::buildTree() / "tests/output/output/strips";
    std::filesystem::create_directories(out);
    EXPECT_EQ(cairo_surface_write_to_png(page.surface.get(), (out / "roll-36.png").c_str()), CAIRO_STATUS_SUCCESS);
    ::unsetenv("ORV_RESOURCE_DIR");
}

}  // namespace
}  // namespace orv::output
