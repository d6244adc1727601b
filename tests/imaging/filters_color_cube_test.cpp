#include "imaging/filters/color_cube.h"
#include "imaging/filters/pixel_kernel.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <cstring>
#include <limits>
#include <vector>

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

namespace orv::imaging::filters {
namespace {

ColorCube smoothCube() {
    return ColorCube::build(17, [](float r, float g, float b) {
        return Rgb{0.2f + r * g, std::sqrt(b) * 0.7f + 0.1f * r, 1.0f - 0.5f * g * b};
    });
}

// Flat stretches (a lookup there is one corner), one of -0, one of
// infinity (never read as flat) and one of NaN, beside a slope.
ColorCube steppedCube() {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    return ColorCube::build(9, [inf, nan](float r, float g, float b) {
        if (r < 0.3f) return Rgb{-0.0f, 0.25f, 0.5f};
        if (g < 0.3f) return Rgb{inf, 1.0f, -inf};
        if (b < 0.3f) return Rgb{nan, 0.0f, 2.0f};
        return Rgb{r, r * g, 0.75f};
    });
}

// 40 pixels: NaN, infinities and values outside 0..1 among ordinary ones;
// two blocks of eight in steppedCube's flat -0 stretch, then one in the
// infinite one.
std::vector<float> cubeTestRow() {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float specials[] = {nan, inf, -inf, -0.0f, 0.0f, 1.0f, 2.5f, -1.0f, 0.9999999f};
    std::vector<float> px(4 * 40);
    unsigned seed = 11;
    for (std::size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        px[i] = i % 7 == 2 ? specials[(i / 7) % 9] : -0.2f + 1.4f * float(seed >> 8) / float(1 << 24);
    }
    for (int i = 0; i < 24; ++i) {
        px[4 * std::size_t(i)] = i < 16 ? 0.015f * float(i) : 0.5f;
        px[4 * std::size_t(i) + 1] = i < 16 ? 0.9f - 0.01f * float(i) : 0.02f * float(i - 16);
    }
    return px;
}

// Whole rows looked up at once give lookup()'s numbers bit for bit, on rows
// of every length past two blocks of eight, for NaN, infinities and values
// outside 0..1, in place and into another buffer, for cubes smooth and flat
// in parts, and for the identity.
TEST(ColorCubeFilter, RowsEqualOnePixelLookups) {
    const ColorCube cube = smoothCube(), steps = steppedCube();
    const std::vector<float> px = cubeTestRow();
    for (const ColorCube* c : {&cube, &steps, static_cast<const ColorCube*>(nullptr)}) {
        const ColorCube identity;
        const ColorCube& use = c ? *c : identity;
        for (int n = 1; n <= 40; ++n) {
            std::vector<float> out(4 * std::size_t(n)), inPlace(px.begin(), px.begin() + 4 * n);
            use.lookupRows(px.data(), out.data(), n);
            use.lookupRows(inPlace.data(), inPlace.data(), n);
            for (int i = 0; i < n; ++i) {
                const float* p = &px[4 * std::size_t(i)];
                const Rgb ref = use.lookup(p[0], p[1], p[2]);
                const float want[3] = {ref.r, ref.g, ref.b};
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(std::memcmp(&out[4 * std::size_t(i) + k], &want[k], 4), 0) << n << " px " << i << " ch " << k;
                    ASSERT_EQ(std::memcmp(&inPlace[4 * std::size_t(i) + k], &want[k], 4), 0) << n << " px " << i;
                }
            }
        }
    }
}

// Gains read a row at a time scale each pixel by lookup()'s numbers, bit
// for bit, and set its alpha, in place or into a third row; the gains may be
// read from the pixels they scale. Same rows and cubes as above.
TEST(ColorCubeFilter, MultiplyRowsEqualLookupThenProduct) {
    const ColorCube cube = smoothCube(), steps = steppedCube(), identity;
    const std::vector<float> px = cubeTestRow();
    std::vector<float> target(px.size());
    for (std::size_t i = 0; i < target.size(); ++i) target[i] = 0.25f + 0.01f * float(i % 97);
    for (const ColorCube* c : {&cube, &steps, &identity}) {
        for (int n = 1; n <= 40; ++n) {
            std::vector<float> scaled(target.begin(), target.begin() + 4 * n), self(px.begin(), px.begin() + 4 * n);
            c->multiplyRows(px.data(), scaled.data(), n, 1.0f);
            c->multiplyRows(self.data(), self.data(), n, 0.5f);
            std::vector<float> copied(4 * std::size_t(n), -1.0f);
            c->multiplyRows(px.data(), target.data(), copied.data(), n, 1.0f);
            ASSERT_EQ(std::memcmp(copied.data(), scaled.data(), copied.size() * 4), 0) << n;
            for (int i = 0; i < n; ++i) {
                const float* p = &px[4 * std::size_t(i)];
                const Rgb g = c->lookup(p[0], p[1], p[2]);
                const float gain[3] = {g.r, g.g, g.b};
                for (int k = 0; k < 3; ++k) {
                    const float want = target[4 * std::size_t(i) + k] * gain[k], wantSelf = p[k] * gain[k];
                    ASSERT_EQ(std::memcmp(&scaled[4 * std::size_t(i) + k], &want, 4), 0) << n << " px " << i << " ch " << k;
                    ASSERT_EQ(std::memcmp(&self[4 * std::size_t(i) + k], &wantSelf, 4), 0) << n << " px " << i << " ch " << k;
                }
                EXPECT_EQ(scaled[4 * std::size_t(i) + 3], 1.0f);
                EXPECT_EQ(self[4 * std::size_t(i) + 3], 0.5f);
            }
        }
    }
}

}  // namespace
}  // namespace orv::imaging::filters
