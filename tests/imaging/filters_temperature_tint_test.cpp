/*
 * Checks temperatureTintMatrix against known matrices and against its own inverse. It also checks
 * that the LinearLightMatrix filter matches a reference computed here: each sRGB channel is
 * decoded to linear light, the matrix is applied, and the result is encoded back. Finally it
 * checks the colour shift each setting produces.
 */
#include "imaging/filters/temperature_tint.h"
#include "imaging/color/white_balance.h"
#include "imaging/filters/pixel_kernel.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using orv::imaging::filters::LinearLightMatrix;
using orv::imaging::filters::Matrix3;
using orv::imaging::filters::TemperatureTint;
using orv::imaging::filters::temperatureTintMatrix;

namespace {
// Reference sRGB transfer curves in double precision: decode maps encoded values to linear light,
// and encode is its inverse.
double decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
// Row-major 3 x 3 product a·b, used to chain two adaptations.
Matrix3 product(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return m;
}
}  // namespace

TEST(TemperatureTintFilter, IsTheBradfordAdaptationOfTheNeutral) {
    struct Case { TemperatureTint s; Matrix3 expected; };
    // Equal source and target give the identity; with a 6500, 0 target the result must equal
    // wbMatrix of the source settings.
    const Case cases[] = {
        {{6500, 0, 6500, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{5000, 20, 5000, 20}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{6700, 0, 6500, 0}, orv::imaging::wbMatrix(6700, 0)},
        {{6300, 8, 6500, 0}, orv::imaging::wbMatrix(6300, 8)},
    };
    for (const auto& c : cases) {
        const Matrix3 m = temperatureTintMatrix(c.s);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], c.expected[i], 1e-12) << i;
    }
    // From A to B and back is no change.
    const Matrix3 there = temperatureTintMatrix({4000, -30, 7200, 15});
    const Matrix3 back = temperatureTintMatrix({7200, 15, 4000, -30});
    const Matrix3 id = product(back, there);
    // Indices 0, 4 and 8 are the diagonal of a row-major 3 x 3, so i % 4 == 0 picks the entries
    // the identity holds at 1.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(id[i], i % 4 == 0 ? 1.0 : 0.0, 1e-9) << i;
}

TEST(TemperatureTintFilter, ActsOnLinearLightAndWarmsAboveTheTarget) {
    orv::test::TempHome home;
    struct Case { TemperatureTint s; float in[3]; };
    const Case cases[] = {
        {{6700, 0, 6500, 0}, {0.5f, 0.5f, 0.5f}},
        {{6300, 0, 6500, 0}, {0.5f, 0.5f, 0.5f}},
        {{6500, 8, 6500, 0}, {0.5f, 0.5f, 0.5f}},
        {{3200, 0, 6500, 0}, {0.8f, 0.3f, 0.05f}},
    };
    for (const auto& c : cases) {
        const Matrix3 m = temperatureTintMatrix(c.s);
        auto im = orv::imaging::Image::filled(2, 2, c.in[0], c.in[1], c.in[2], 0.7f);
        orv::imaging::filters::applyInPlace(im, LinearLightMatrix(c.s));
        const double lin[3] = {decode(c.in[0]), decode(c.in[1]), decode(c.in[2])};
        for (int i = 0; i < 3; ++i) {
            // Row i of the matrix applied to the linear triple, then re-encoded, is the expected
            // value of channel i.
            const double want = encode(m[3 * i] * lin[0] + m[3 * i + 1] * lin[1] + m[3 * i + 2] * lin[2]);
            EXPECT_NEAR(im.pixel(1, 1)[i], want, 2e-5) << i;  // table interpolation error
        }
        EXPECT_EQ(im.pixel(1, 1)[3], 0.7f);
    }
    // Runs process on one pixel directly, without applyInPlace, and returns its three colour
    // channels.
    auto grey = [](TemperatureTint s) {
        auto im = orv::imaging::Image::filled(1, 1, 0.5f, 0.5f, 0.5f);
        LinearLightMatrix(s).process(im.data(), 1);
        return std::array<float, 3>{im.data()[0], im.data()[1], im.data()[2]};
    };
    const auto warm = grey({6700, 0, 6500, 0}), cool = grey({6300, 0, 6500, 0}), magenta = grey({6500, 8, 6500, 0});
    // A source above the 6500 target raises red over blue, one below does the opposite, and a
    // positive tint leaves green below both red and blue.
    EXPECT_GT(warm[0], warm[2]);
    EXPECT_LT(cool[0], cool[2]);
    EXPECT_LT(magenta[1], magenta[0]);
    EXPECT_LT(magenta[1], magenta[2]);
}
