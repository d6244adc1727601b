// The eight-wide forms of the colour conversion give the numbers of the
// one-pixel forms: a row of pixels and the same pixels one per row (which
// always run one by one) must come out identical, including values beyond
// the tables' reach, which send their group of eight down the one-pixel path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "imaging/Image.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/simd/Avx2.h"

namespace orv::imaging {
namespace {

Image samples(int n, bool column) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-0.3f, 1.4f);
    Image im(column ? 1 : n, column ? n : 1);
    const float odd[] = {-0.0f, 0.0f, 1.0f, 2.5f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 1e-7f};
    for (int i = 0; i < n; ++i) {
        float* p = column ? im.pixel(0, i) : im.pixel(i, 0);
        for (int c = 0; c < 3; ++c) p[c] = i % 37 == 5 ? odd[(i + c) % 7] : any(rng);
        p[3] = 1.0f;
    }
    return im;
}

TEST(SimdKernels, ColourConversionRowEqualsOneByOne) {
    if (!simd::haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case { ColorSpace from; Encoding fe; ColorSpace to; Encoding te; };
    const Case cases[] = {
        {ColorSpace::DisplayP3, Encoding::Encoded, ColorSpace::SRGB, Encoding::Encoded},
        {ColorSpace::SRGB, Encoding::Encoded, ColorSpace::SRGB, Encoding::Linear},
        {ColorSpace::DisplayP3, Encoding::Linear, ColorSpace::AdobeRGB, Encoding::Encoded},
        {ColorSpace::AdobeRGB, Encoding::Encoded, ColorSpace::DisplayP3, Encoding::Linear},
    };
    const int n = 1003;
    for (const Case& c : cases) {
        Image row = samples(n, false), column = samples(n, true);
        convertColor(row, c.from, c.fe, c.to, c.te);
        convertColor(column, c.from, c.fe, c.to, c.te);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) {
                const float a = row.pixel(i, 0)[k], b = column.pixel(0, i)[k];
                if (std::isnan(b)) EXPECT_TRUE(std::isnan(a)) << i;
                else ASSERT_EQ(a, b) << "pixel " << i << " channel " << k << " case " << int(c.from) << int(c.to);
            }
    }
}

}  // namespace
}  // namespace orv::imaging
