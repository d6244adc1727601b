// The eight-wide colour conversion gives the numbers of the one-pixel finish
// for every kind of input: ordinary, dark, bright, out of range and NaN, with
// and without the sky step, at every row length (the tail is done one by one);
// the row densities those of the one-value form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/density/ColorRowsAvx2.h"
#include "engine/density/Densities.h"
#include "engine/density/Finish.h"
#include "engine/density/PixelConverter.h"
#include "imaging/simd/Avx2.h"

namespace orv::engine {
namespace {

struct Tables {
    std::vector<float> t[3];
    Tables() {
        // Monotone curves with a colour cast, reaching a little past 0..1.
        for (int c = 0; c < 3; ++c) {
            t[c].resize(4096);
            for (int i = 0; i < 4096; ++i)
                t[c][i] = -0.02f + 1.05f * std::pow(float(i) / 4095.0f, 0.8f + 0.15f * float(c));
        }
    }
};

std::vector<float> inputs(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-0.2f, 1.7f);
    std::vector<float> px(std::size_t(n) * 4);
    const float specials[] = {0.0f, 1.5f, -1.0f, 4096.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 0.35f, 0.05f};
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) px[std::size_t(i) * 4 + c] = i % 11 == 0 ? specials[(i / 11 + c) % 8] : any(rng);
        px[std::size_t(i) * 4 + 3] = 0.5f;
    }
    return px;
}

TEST(DensitySimd, EightWideMatchesTheScalarFinish) {
    if (!imaging::simd::haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const Tables tables;
    const int n = 4099;  // not a multiple of eight
    const std::vector<float> in = inputs(n);
    for (float sky : {0.0f, 0.6f, 1.0f}) {
        for (float vib : {0.0f, 0.15f, 0.6f}) {
            const ColorRowArgs args{{tables.t[0].data(), tables.t[1].data(), tables.t[2].data()}, vib, sky};
            std::vector<float> out(in.size(), -9.0f);
            const int done = convertColorPixelsAvx2(in.data(), out.data(), n, args);
            ASSERT_EQ(done, n - n % 8);
            for (int i = 0; i < done; ++i) {
                const float* s = &in[std::size_t(i) * 4];
                float r = tables.t[0][densityTableIndex(s[0])];
                float g = tables.t[1][densityTableIndex(s[1])];
                float b = tables.t[2][densityTableIndex(s[2])];
                densityLabFinish(r, g, b, vib, sky);
                const float* d = &out[std::size_t(i) * 4];
                ASSERT_EQ(d[0], r) << "pixel " << i << " sky " << sky << " vib " << vib;
                ASSERT_EQ(d[1], g) << "pixel " << i;
                ASSERT_EQ(d[2], b) << "pixel " << i;
                ASSERT_EQ(d[3], 1.0f);
            }
            EXPECT_EQ(out[std::size_t(done) * 4], -9.0f);  // the tail is left to the caller
        }
    }
}

TEST(DensitySimd, InPlaceGivesTheSameAsIntoAnotherBuffer) {
    if (!imaging::simd::haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const Tables tables;
    const ColorRowArgs args{{tables.t[0].data(), tables.t[1].data(), tables.t[2].data()}, 0.3f, 0.5f};
    std::vector<float> px = inputs(64), copy(px.size());
    convertColorPixelsAvx2(px.data(), copy.data(), 64, args);
    convertColorPixelsAvx2(px.data(), px.data(), 64, args);
    EXPECT_EQ(px, copy);
}

// The row form of the densities (four logarithms at a time where the
// processor allows) against the one-value form: every transmission of the
// usual range, the clear base, values at and below eps, above the base, zero,
// negative, infinite and NaN, at every row length. The vector logarithm may
// differ in the last bits of the double; the float must come out within one
// unit of its last place, and almost always the same.
TEST(DensitySimd, RowDensitiesMatchTheOneValueForm) {
    const std::array<float, 3> base = {0.8f, 0.5f, 0.3f};
    const std::vector<float> in = inputs(4099);
    std::size_t differing = 0;
    for (int n : {0, 1, 3, 4, 5, 4099}) {
        std::array<std::vector<float>, 3> d;
        for (auto& v : d) v.assign(std::size_t(n), -1.0f);
        densitiesOfRow(in.data(), n, base, {d[0].data(), d[1].data(), d[2].data()});
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                const float want = densityOf(in[std::size_t(i) * 4 + std::size_t(c)], base[std::size_t(c)]);
                const float got = d[std::size_t(c)][std::size_t(i)];
                ASSERT_LE(std::fabs(got - want), std::nextafter(want, 10.0f) - want) << i << " " << c;
                differing += got != want;
            }
    }
    EXPECT_LE(differing, 3u);
    const float tiny = 1e-6f, eps = 0.0001f, nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(densityOf(0.5f, 0.5f), 0.0f);   // the base itself
    EXPECT_EQ(densityOf(0.9f, 0.5f), 0.0f);   // brighter than the base
    EXPECT_EQ(densityOf(tiny, 0.5f), densityOf(eps, 0.5f));
    EXPECT_EQ(densityOf(nan, 0.5f), densityOf(eps, 0.5f));
    EXPECT_NEAR(densityOf(0.05f, 0.5f), 1.0f, 1e-6f);
}

}  // namespace
}  // namespace orv::engine
