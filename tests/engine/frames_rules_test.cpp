// The frame detection's rules: aspect snapping, outer margins, the robust
// line, the film angle, and the detection on pictures handed to it directly.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/frames/FilmEdges.h"
#include "engine/frames/FrameDetect.h"

using namespace orv;
using namespace orv::engine::frames;

namespace {

TEST(FrameRules, AspectSnapping) {
    struct Case {
        double pw, ph;               // found box in pixels of a 1000 x 1000 picture
        std::optional<double> ww, wh;  // snapped size in pixels, none: no frame
    } cases[] = {
        {700, 500, 700, 700 / 1.5},  // ratio 1.4: within ln 1.12 of 3:2
        {500, 420, 490, 420},        // ratio 1.19: nearest 7:6
        {800, 400, std::nullopt, std::nullopt},  // ratio 2: too far from all
        {400, 600, 400, 600},        // portrait 2:3 stays
        {600, 600, 600, 600},        // square
        {1, 600, std::nullopt, std::nullopt},     // a pixel wide
    };
    for (const auto& c : cases) {
        const auto r = snapAspect(0.1, 0.1, c.pw / 1000, c.ph / 1000, 1000, 1000);
        ASSERT_EQ(r.has_value(), c.ww.has_value()) << c.pw << "x" << c.ph;
        if (!r) continue;
        EXPECT_NEAR((*r)[2] * 1000, *c.ww, 1e-6) << c.pw << "x" << c.ph;
        EXPECT_NEAR((*r)[3] * 1000, *c.wh, 1e-6) << c.pw << "x" << c.ph;
        // Centred where it was.
        EXPECT_NEAR((*r)[0] + (*r)[2] / 2, 0.1 + c.pw / 2000, 1e-9);
        EXPECT_NEAR((*r)[1] + (*r)[3] / 2, 0.1 + c.ph / 2000, 1e-9);
    }
    // Kept inside the picture.
    const auto edge = snapAspect(0.0, 0.0, 1.0, 0.6, 1000, 1000);
    ASSERT_TRUE(edge);
    EXPECT_GE((*edge)[0], 0);
    EXPECT_LE((*edge)[0] + (*edge)[2], 1 + 1e-12);
}

TEST(FrameRules, OuterMarginRule) {
    // size 400: a = round(4.8) = 5, c = round(1.6) = 2.
    auto profile = [](int darkLines) {
        std::vector<double> p(400, 0.5);
        for (int i = 0; i < darkLines; ++i) p[std::size_t(99 - i)] = 0.1;  // outward from line 99
        return p;
    };
    struct Case {
        int dark;
        double want;
    } cases[] = {{7, 0.012}, {20, 0.012}, {6, 4.0 / 400}, {3, 1.0 / 400}, {2, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(margenNegro(profile(c.dark), 99, -1, 0.1, false), c.want) << c.dark;
    EXPECT_DOUBLE_EQ(margenNegro(profile(20), 99, -1, 0.35, false), -0.004);
    EXPECT_DOUBLE_EQ(margenNegro(profile(20), 99, -1, 0.1, true), -0.008);
    // At the border of the bitmap: nothing outside.
    EXPECT_DOUBLE_EQ(margenNegro(profile(0), -1, -1, meanRange(profile(0), -8, -1), false), 0);
}

TEST(FrameRules, MeanRangeClipsToTheProfile) {
    const std::vector<double> v{1, 2, 3, 4};
    EXPECT_DOUBLE_EQ(meanRange(v, -3, 1), 1.5);
    EXPECT_DOUBLE_EQ(meanRange(v, 2, 10), 3.5);
    EXPECT_DOUBLE_EQ(meanRange(v, 4, 9), 0);
    EXPECT_DOUBLE_EQ(meanRange(v, -5, -1), 0);
}

TEST(FrameRules, RobustLine) {
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 11; ++i) pts.emplace_back(i * 5, 10 + 0.1 * i * 5);
    EXPECT_FALSE(recta(pts)) << "eleven points";
    pts.emplace_back(55, 15.5);
    ASSERT_TRUE(recta(pts));
    EXPECT_NEAR(*recta(pts), 0.1, 1e-12);
    // A few wild points do not move it.
    pts[3].second += 40;
    pts[8].second -= 25;
    EXPECT_NEAR(*recta(pts), 0.1, 1e-12);
    // Scattered points: residual too large.
    std::vector<std::pair<double, double>> scatter;
    for (int i = 0; i < 20; ++i) scatter.emplace_back(i, (i * 37 % 11) * 3.0);
    EXPECT_FALSE(recta(scatter));
    // Equal u everywhere: no slopes.
    std::vector<std::pair<double, double>> column(20, {5.0, 1.0});
    EXPECT_FALSE(recta(column));
}

// Luma of a film (black) on a white surround, turned by `deg` clockwise.
std::vector<double> tiltedFilm(int w, int h, double deg) {
    std::vector<double> l(std::size_t(w) * std::size_t(h));
    const double a = deg * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
            const double ux = ca * dx + sa * dy, uy = -sa * dx + ca * dy;
            const bool film = std::abs(ux) < w * 0.42 && std::abs(uy) < h * 0.42;
            l[std::size_t(y) * std::size_t(w) + std::size_t(x)] = film ? 0.05 : 0.9;
        }
    return l;
}

TEST(FrameRules, FilmAngleFromTheFourEdges) {
    struct Case {
        double tilt;
        std::optional<double> want;
    } cases[] = {{1.234, 1.23}, {-2.0, -2.0}, {0.05, std::nullopt}, {5.0, std::nullopt}};
    for (const auto& c : cases) {
        const auto l = tiltedFilm(400, 300, c.tilt);
        const auto got = anguloPelicula(l, 400, 300);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.tilt;
        if (!got) continue;
        // Edge points sit on whole pixels and pairs lie about 120 pixels
        // apart on a 400-pixel bitmap: the slope resolves about 0.48 degree.
        EXPECT_NEAR(*got, *c.want, 0.5) << c.tilt;
        EXPECT_DOUBLE_EQ(*got, std::round(*got * 100) / 100) << "two decimals";
    }
    // No bright surround: no edge points.
    std::vector<double> dark(400 * 300, 0.05);
    EXPECT_FALSE(anguloPelicula(dark, 400, 300));
}

// A converted picture: black film around a busy grey picture covering the
// given fractions, white surround outside the film when `surround`.
imaging::Image converted(int w, int h, double fx0, double fy0, double fx1, double fy1) {
    imaging::Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            const bool in = x >= fx0 * w && x < fx1 * w && y >= fy0 * h && y < fy1 * h;
            const float v = in ? 0.35f + 0.25f * float(((x / 4) + (y / 6)) % 3) / 2 : 0.02f;
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    return im;
}

TEST(FrameRules, ImplausibleRectanglesGiveNone) {
    struct Case {
        const char* what;
        double x0, y0, x1, y1;
    } cases[] = {
        {"fills the scan", 0, 0, 1, 1},
        {"half the width", 0.25, 0.1, 0.75, 0.9},
        {"half the height", 0.1, 0.25, 0.9, 0.75},
    };
    for (const auto& c : cases) {
        const auto pic = converted(600, 400, c.x0, c.y0, c.x1, c.y1);
        const FramePicture src = [&](double) { return std::optional(pic); };
        EXPECT_FALSE(detectFrameRect(src, "black", 0, true)) << c.what;
    }
}

TEST(FrameRules, ModesAndRunsOnAPictureGivenDirectly) {
    const auto pic = converted(600, 400, 0.1, 0.1, 0.9, 0.9);
    std::vector<double> asked;
    const FramePicture src = [&](double a) {
        asked.push_back(a);
        return std::optional(pic);
    };
    struct Case {
        const char* mode;
        double x;  // expected left edge
    } cases[] = {
        {"black", 0.1 - 0.012},  // dark outside: widened
        {"none", 0.1 + 0.0},     // trimmed by 0.008, then nothing measured: 0.092 snapped
        {"", 0.1 - 0.012},
        {"Black", 0.1 - 0.012},
    };
    for (const auto& c : cases) {
        asked.clear();
        const auto r = detectFrameRect(src, c.mode, 0, true);
        ASSERT_TRUE(r) << c.mode;
        EXPECT_EQ(asked.size(), 1u) << c.mode;
        EXPECT_EQ((*r)[4], 0);
        if (std::string_view(c.mode) != "none") {
            EXPECT_NEAR((*r)[0], c.x, 0.003) << c.mode;
        }
    }
    // A level angle is passed to the picture and answered as the fifth number.
    asked.clear();
    const auto r = detectFrameRect(src, "black", 1.5, true);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[4], 1.5);
    EXPECT_EQ(asked, std::vector<double>{1.5});
    // No picture, or one under 11 pixels: none.
    const FramePicture nothing = [](double) { return std::optional<imaging::Image>(); };
    EXPECT_FALSE(detectFrameRect(nothing, "black", 0, true));
    const auto tiny = converted(10, 40, 0.1, 0.1, 0.9, 0.9);
    EXPECT_FALSE(detectFrameRect([&](double) { return std::optional(tiny); }, "black", 0, true));
}

TEST(FrameRules, MeasuredTiltRunsOnceMoreStraightened) {
    // White surround, black film turned 1.2 degrees, a busy picture inside.
    const int w = 800, h = 600;
    const auto l = tiltedFilm(w, h, 1.2);
    imaging::Image pic(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = float(l[std::size_t(y) * w + std::size_t(x)]);
            if (std::abs(x - w / 2) < w * 0.33 && std::abs(y - h / 2) < h * 0.33)
                v = 0.35f + 0.1f * float((x / 5 + y / 7) % 3);
            float* p = pic.pixel(x, y);
            p[0] = p[1] = p[2] = v, p[3] = 1;
        }
    std::vector<double> asked;
    const FramePicture src = [&](double a) {
        asked.push_back(a);
        return std::optional(pic);
    };
    const auto r = detectFrameRect(src, "black", 0, true);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_LE(asked.size(), 3u);
    EXPECT_EQ(asked[0], 0);
    EXPECT_NEAR(asked[1], -1.2, 0.5);
    if (r) {
        EXPECT_EQ((*r)[4], asked[1]);
    }
    // Other modes never measure the tilt.
    asked.clear();
    detectFrameRect(src, "libre", 0, true);
    EXPECT_EQ(asked.size(), 1u);
    asked.clear();
    detectFrameRect(src, "black", 0, false);
    EXPECT_EQ(asked.size(), 1u);
}

TEST(FrameRules, StripeAgainstThePhotoStartsOverInModeNone) {
    // Converted strip, top side: white rebate, black film with a thin blue
    // line just before the photo (rows 56-57), the photo from row 60.
    const int w = 900, h = 600;
    imaging::Image pic(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = pic.pixel(x, y);
            float r = 0.02f, g = 0.02f, b = 0.02f;
            const bool cols = x >= 90 && x < 810;
            if (y < 30)
                r = g = b = 0.95f;
            else if ((y == 56 || y == 57) && cols)
                r = 0.05f, g = 0.05f, b = 0.45f;
            else if (y >= 60 && y < 540 && cols)
                r = g = b = 0.35f + 0.1f * float((x / 5 + y / 7) % 3);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 1;
        }
    const auto cantos = medirCantos(pic);
    ASSERT_TRUE(cantos[kTop]);
    ASSERT_TRUE(cantos[kTop]->raya);
    EXPECT_TRUE(cantos[kTop]->rayaJuntoAFoto);
    EXPECT_DOUBLE_EQ(cantos[kTop]->foto, 60.0 / 600);
    EXPECT_DOUBLE_EQ(cantos[kTop]->raya->fin, 58.0 / 600);

    std::vector<double> asked;
    const FramePicture src = [&](double a) {
        asked.push_back(a);
        return std::optional(pic);
    };
    const auto black = detectFrameRect(src, "black", 0, false);
    EXPECT_EQ(asked, (std::vector<double>{0, 0})) << "black, then none";
    ASSERT_TRUE(black);
    asked.clear();
    const auto none = detectFrameRect(src, "none", 0, false);
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_TRUE(none);
    EXPECT_EQ(*black, *none);
    // In mode none the measured top edge replaces the found one.
    EXPECT_NEAR((*none)[1], 60.0 / 600 + 0.005, 0.02);
}

TEST(FilmEdgesLimits, PhotoEdgeAtMostFivePercentPastTheRebate) {
    // n = 1200: 400 lines, rebate to line 30; the photo edge may lie at most
    // 60 lines past it (stepEnd reaches 72).
    for (int photo : {90, 91}) {
        std::vector<double> m(400, 0.1), v(400, 0.0002), b(400, 5);
        for (int i = 0; i < 30; ++i) m[std::size_t(i)] = 0.8;
        for (int i = photo; i < 400; ++i) m[std::size_t(i)] = 0.5, v[std::size_t(i)] = 0.02;
        const auto c = cantoDeLado(m, v, b, 1200);
        EXPECT_EQ(c.has_value(), photo == 90) << photo;
        if (c) {
            EXPECT_DOUBLE_EQ(c->foto, 90.0 / 1200);
        }
    }
}

}  // namespace
