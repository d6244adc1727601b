#include "imaging/filters/color_cube.h"
#include "imaging/filters/pixel_kernel.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using orv::imaging::filters::ColorCube;
using orv::imaging::filters::Rgb;

TEST(ColorCubeFilter, LayoutIsRedFastestThenGreenThenBlue) {
    const ColorCube cube = ColorCube::build(33, [](float r, float g, float b) { return Rgb{r * r, g, b}; });
    ASSERT_EQ(cube.entries().size(), std::size_t(33 * 33 * 33 * 4));
    struct Case { int i, j, k; };
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{0, 1, 0}, Case{0, 0, 1}, Case{32, 16, 5}}) {
        const std::size_t o = 4 * (std::size_t(c.k) * 33 * 33 + std::size_t(c.j) * 33 + c.i);
        const float r = c.i / 32.0f;
        EXPECT_FLOAT_EQ(cube.entries()[o], r * r);
        EXPECT_FLOAT_EQ(cube.entries()[o + 1], c.j / 32.0f);
        EXPECT_FLOAT_EQ(cube.entries()[o + 2], c.k / 32.0f);
        EXPECT_FLOAT_EQ(cube.entries()[o + 3], 1.0f);
    }
}

TEST(ColorCubeFilter, InterpolatesTrilinearlyAndClampsInput) {
    orv::test::TempHome home;
    // An affine function is reproduced exactly by trilinear interpolation.
    const ColorCube affine = ColorCube::build(33, [](float r, float g, float b) {
        return Rgb{0.5f * r + 0.25f * g, g - 0.1f * b, 0.3f + 0.2f * r};
    });
    // A curved one is exact on lattice points and linear between them.
    const ColorCube squared = ColorCube::build(33, [](float r, float g, float b) { return Rgb{r * r, g, b}; });
    struct Case { const ColorCube* cube; float in[3]; float out[3]; };
    const float mid = (std::pow(3 / 32.0f, 2) + std::pow(4 / 32.0f, 2)) / 2;
    const Case cases[] = {
        {&affine, {0.3f, 0.7f, 0.2f}, {0.325f, 0.68f, 0.36f}},
        {&affine, {1.7f, -0.4f, 0.5f}, {0.5f, -0.05f, 0.5f}},   // clamped to (1, 0, 0.5)
        {&squared, {4 / 32.0f, 0.5f, 0.5f}, {0.015625f, 0.5f, 0.5f}},
        {&squared, {3.5f / 32.0f, 0.5f, 0.5f}, {mid, 0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        auto im = orv::imaging::Image::filled(3, 3, c.in[0], c.in[1], c.in[2], 0.5f);
        orv::imaging::filters::applyInPlace(im, *c.cube);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(im.pixel(1, 2)[ch], c.out[ch], 2e-6f) << ch;
        EXPECT_FLOAT_EQ(im.pixel(1, 2)[3], 0.5f);
    }
}

TEST(ColorCubeFilter, MalformedDataIsTheIdentity) {
    struct Case { int dim; std::size_t entries; };
    for (const Case c : {Case{33, 33 * 33 * 33 * 4 - 4}, Case{1, 4}, Case{0, 0}}) {
        ColorCube cube(c.dim, std::vector<float>(c.entries, 0.0f));
        EXPECT_TRUE(cube.isIdentity());
        const Rgb out = cube.lookup(0.2f, 0.4f, 0.6f);
        EXPECT_EQ(out.r, 0.2f);
        EXPECT_EQ(out.b, 0.6f);
    }
}
