// Strip sheet geometry and drawing, with renders made by the test (no
// catalog or engine needed).
#include "output/StripSheet.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <limits>
#include <mutex>

#include "tests/output/PagePixels.h"
#include "tests/support/fixtures.h"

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

}  // namespace
}  // namespace orv::output
