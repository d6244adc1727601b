// Film-base reference and light-table separation on one-in-sixteen pixels.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "engine/density/FilmBase.h"
#include "tests/support/TempHome.h"

namespace orv::engine {
namespace {

using Rgb = std::array<float, 3>;

// `share` of the pixels (spread so that every 16th pixel keeps the shares,
// as 16 = 1 mod 5) take `a`, the rest `b`.
imaging::Image twoAreas(Rgb a, int fifthsOfA, Rgb b, int w = 200, int h = 100) {
    imaging::Image img(w, h);
    for (int i = 0; i < w * h; ++i) {
        float* p = img.pixel(i % w, i / w);
        // Pixel i takes `a` when i % 5 is below `fifthsOfA`, so 2 gives 40 % `a`; because 16
        // leaves 1 mod 5, every 16th pixel steps through all five residues and keeps that share.
        const Rgb& v = (i % 5) < fifthsOfA ? a : b;
        p[0] = v[0]; p[1] = v[1]; p[2] = v[2]; p[3] = 1;
    }
    return img;
}

class FilmBaseTest : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(FilmBaseTest, ReferenceAndLightTable) {
    const Rgb white{1, 1, 1}, film{0.78f, 0.52f, 0.26f}, orange{1.0f, 0.66f, 0.33f};
    struct Case {
        const char* name;
        imaging::Image img;
        bool separate;
        Rgb ref;
        bool mesa;
    };
    // Only the first case expects `mesa`: white at two fifths beside film, separated, yields the
    // film as reference; without separation the white wins.
    const Case cases[] = {
        {"white table beside orange film", twoAreas(white, 2, film), true, film, true},
        {"same, not separating", twoAreas(white, 2, film), false, white, false},
        {"orange beside orange film", twoAreas(orange, 2, film), true, orange, false},
        {"table over 80 %", twoAreas(white, 5, film), true, white, false},
        {"uniform", twoAreas(film, 5, film), true, film, false},
        {"black", twoAreas({0, 0, 0}, 5, film), true, {0, 0, 0}, false},
        {"empty", imaging::Image(), true, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const FilmBaseReference r = referenciaBorde(c.img, c.separate);
        EXPECT_EQ(r.mesa, c.mesa) << c.name;
        // EXPECT_FLOAT_EQ allows a few units in the last place per channel, so the reference must
        // equal one of the areas' values, not a blend.
        for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(r.ref[ch], c.ref[ch]) << c.name;
    }
}

TEST_F(FilmBaseTest, PercentileHonoursTheGreenLimit) {
    const imaging::Image img = twoAreas({1, 1, 1}, 2, {0.78f, 0.52f, 0.26f});
    EXPECT_EQ(p995(img), (Rgb{1, 1, 1}));
    // With a green limit of 0.55 the white pixels (green 1) are excluded and only the film (green
    // 0.52) is left to rank.
    EXPECT_EQ(p995(img, 0.55f), (Rgb{0.78f, 0.52f, 0.26f}));
    EXPECT_EQ(p995(img, 0.1f), (Rgb{0, 0, 0}));  // nothing below the limit
}

}  // namespace
}  // namespace orv::engine
