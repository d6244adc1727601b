// Film-edge measurement: the median and step rules, one side's measurement on
// synthetic profiles, and the whole measurement on generated bitmaps.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/frames/FilmEdges.h"

using namespace orv::engine::frames;

namespace {

TEST(FilmEdges, MedianOfSlices) {
    struct Case {
        std::vector<double> v;
        double want;
    } cases[] = {
        {{0.1, 0.2, 0.3, 0.4}, 0.25}, {{0.1, 0.2, 0.3}, 0.2}, {{0.3, 0.1, 0.2}, 0.2}, {{}, 0.0}, {{7}, 7},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(mediana(c.v), c.want);
}

// Profiles of one side, line 0 outermost: `bright` lines of rebate (0.8),
// a dark band (0.1), then the photo from line `photo` on (0.5, busy).
struct SideProfiles {
    std::vector<double> m, v, b;
    explicit SideProfiles(int count, int bright = 10, int photo = 30) : m(count), v(count), b(count) {
        for (int i = 0; i < count; ++i) {
            if (i < bright)
                m[i] = 0.8, v[i] = 0.0005;
            else if (i < photo)
                m[i] = 0.1, v[i] = 0.0002;
            else
                m[i] = 0.5, v[i] = 0.02;
            b[i] = 5;
        }
    }
};

TEST(FilmEdges, StepIntoThePhotoNeedsThreeBrighterOrBusierLines) {
    SideProfiles p(100);
    EXPECT_EQ(escalon(12, 97, p.m, p.v), 30);
    // Two lines are not a step.
    p.m[30] = p.m[31] = 0.5;
    for (int i = 32; i < 100; ++i) p.m[i] = 0.1, p.v[i] = 0.0002;
    EXPECT_FALSE(escalon(12, 97, p.m, p.v));
    // An end past the profile stays inside it.
    EXPECT_FALSE(escalon(90, 1000, p.m, p.v));
}

TEST(FilmEdges, SideWithRebateDarkBandAndPhoto) {
    // n = 300: 100 lines, band 6, gap 2, stepEnd min(i + 18, 97), edge at most i + 15.
    SideProfiles p(100, 10, 22);
    const auto c = cantoDeLado(p.m, p.v, p.b, 300);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->foto, 22.0 / 300);
    EXPECT_FALSE(c->raya);
    EXPECT_FALSE(c->rayaJuntoAFoto);
}

TEST(FilmEdges, SidesThatCannotBeMeasured) {
    struct Case {
        const char* what;
        std::function<void(SideProfiles&)> change;
    } cases[] = {
        {"no bright line in the first half", [](SideProfiles& p) { for (auto& m : p.m) m = std::min(m, 0.55); }},
        {"bright run reaching count - 8",
         [](SideProfiles& p) { for (int i = 0; i < 92; ++i) p.m[i] = 0.8; }},
        {"dark band median 0.23",
         [](SideProfiles& p) { for (int i = 10; i < 22; ++i) p.m[i] = 0.23; }},
        {"photo edge beyond i + 5n/100", [](SideProfiles& p) {
             for (int i = 22; i < 40; ++i) p.m[i] = 0.1, p.v[i] = 0.0002;
         }},
    };
    for (const auto& c : cases) {
        SideProfiles p(100, 10, 22);
        c.change(p);
        EXPECT_FALSE(cantoDeLado(p.m, p.v, p.b, 300)) << c.what;
    }
    // A band median of 0.22 still passes.
    SideProfiles p(100, 10, 22);
    for (int i = 10; i < 22; ++i) p.m[i] = 0.22;
    p.m[10] = 0.2;
    EXPECT_TRUE(cantoDeLado(p.m, p.v, p.b, 300));
}

TEST(FilmEdges, BlueStripeStrengthThreshold) {
    // A blue line two lines before the photo: 15 above the band is a stripe,
    // 14 is not.
    for (double excess : {14.0, 15.0}) {
        SideProfiles p(100, 10, 22);
        p.b[19] = 5 + excess;
        const auto c = cantoDeLado(p.m, p.v, p.b, 300);
        ASSERT_TRUE(c) << excess;
        EXPECT_EQ(c->raya.has_value(), excess >= 15) << excess;
        if (c->raya) {
            EXPECT_DOUBLE_EQ(c->raya->pico, 19.0 / 300);
            EXPECT_DOUBLE_EQ(c->raya->fuerza, 15);
        }
    }
}

TEST(FilmEdges, SecondStripeInARowIsReported) {
    // n = 1200: 400 lines; each stripe is a blue, slightly brighter line pair
    // found as a step, followed by dark band again.
    std::vector<double> m(400, 0.1), v(400, 0.0002), b(400, 5);
    for (int i = 0; i < 30; ++i) m[i] = 0.8;
    auto stripe = [&](int at, double blue) {
        for (int k = at; k < at + 3; ++k) m[k] = 0.2, v[k] = 0.01, b[k] = k == at + 1 ? blue : 30;
    };
    stripe(40, 60);
    stripe(50, 80);
    for (int i = 60; i < 400; ++i) m[i] = 0.5, v[i] = 0.02;
    const auto c = cantoDeLado(m, v, b, 1200);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->raya);
    EXPECT_DOUBLE_EQ(c->raya->pico, 51.0 / 1200);
    EXPECT_DOUBLE_EQ(c->foto, 60.0 / 1200);
    EXPECT_TRUE(c->rayaJuntoAFoto);
}

// Every slice of the rules stays inside its profile, whatever n and however
// wild the profiles (run under AddressSanitizer in the sanitizer build).
TEST(FilmEdges, RandomProfilesStayInBounds) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int n = 101; n <= 1600; n += 7) {
        const int count = n / 3;
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<double> m(count), v(count), b(count);
            const int bright = int(u(rng) * count / 2);
            for (int i = 0; i < count; ++i) {
                m[i] = i < bright ? 0.7 + 0.3 * u(rng) : (u(rng) < 0.7 ? 0.2 * u(rng) : u(rng));
                v[i] = 0.02 * u(rng);
                b[i] = u(rng) < 0.1 ? 40 * u(rng) : 3 * u(rng);
            }
            const auto c = cantoDeLado(m, v, b, n);
            if (c) {
                EXPECT_GE(c->foto, 0);
                EXPECT_LE(c->foto, 1);
            }
        }
    }
}

// A converted scan as the measurement sees it: 8 lines of white rebate, 8 of
// black band, then the busy photo.
Bitmap8 stripScan(int w, int h) {
    Bitmap8 bm;
    bm.width = w, bm.height = h, bm.bytesPerRow = std::size_t(w) * 4;
    bm.bytes.assign(bm.bytesPerRow * std::size_t(h), 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = std::min({x, y, w - 1 - x, h - 1 - y});
            std::uint8_t* p = bm.bytes.data() + std::size_t(y) * bm.bytesPerRow + std::size_t(x) * 4;
            std::uint8_t r = 230, g = 230, bl = 230;
            if (d >= 8 && d < 16) r = g = bl = 15;
            if (d >= 16) r = g = bl = std::uint8_t(90 + ((x / 3 + y / 5) % 7) * 12);
            p[0] = r, p[1] = g, p[2] = bl;
        }
    return bm;
}

TEST(FilmEdges, MeasuresEverySideOfABitmap) {
    const auto c = medirCantos(stripScan(300, 200));
    for (int side = 0; side < 4; ++side) {
        ASSERT_TRUE(c[std::size_t(side)]) << side;
        const int n = side < 2 ? 200 : 300;
        EXPECT_NEAR(c[std::size_t(side)]->foto, 16.0 / n, 1.5 / n) << side;
    }
}

TEST(FilmEdges, TooSmallOrShallowBitmapsAreNotMeasured) {
    Bitmap8 narrow = stripScan(100, 200);
    for (const auto& c : medirCantos(narrow)) EXPECT_FALSE(c);
    Bitmap8 shallow = stripScan(300, 200);
    shallow.bitsPerPixel = 16;
    for (const auto& c : medirCantos(shallow)) EXPECT_FALSE(c);
}

}  // namespace
