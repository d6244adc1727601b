// The fast Gaussian: variance of the stacked boxes, flat fields stay flat,
// an impulse spreads with the asked sigma, edges are clamped.
#include "imaging/filters/fast_blur.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orv::imaging::filters {
namespace {

TEST(FastBlur, BoxWidthsMatchTheVariance) {
    for (float sigma : {3.5f, 7.0f, 20.0f, 75.0f}) {
        BoxWidths b = boxesForGaussian(sigma);
        double var = 0;
        for (int w : b.w) {
            EXPECT_EQ(w % 2, 1);
            var += (double(w) * w - 1) / 12.0;
        }
        // Odd widths move in steps of 2, so the variance lands within one step.
        EXPECT_NEAR(std::sqrt(var), sigma, 0.1 * sigma + 0.5) << sigma;
    }
}

struct ImpulseCase { float sigma; int channels; };

TEST(FastBlur, ImpulseSpreadsWithSigmaAndKeepsItsSum) {
    test::TempHome home;
    for (ImpulseCase c : {ImpulseCase{1.5f, 4}, {2.0f, 1}, {8.0f, 2}, {20.0f, 4}}) {
        const int w = 401, h = 3;
        std::vector<float> buf(std::size_t(w) * h * c.channels, 0.0f);
        for (int y = 0; y < h; ++y) buf[(std::size_t(y) * w + 200) * c.channels] = 1.0f;
        gaussianBlurInterleaved(buf.data(), w, h, c.channels, c.sigma);
        double sum = 0, m2 = 0;
        for (int x = 0; x < w; ++x) {
            double v = buf[(std::size_t(1) * w + x) * c.channels];
            sum += v;
            m2 += v * (x - 200) * (x - 200);
        }
        EXPECT_NEAR(sum, 1.0, 1e-4) << c.sigma;
        EXPECT_NEAR(std::sqrt(m2 / sum), c.sigma, 0.08 * c.sigma + 0.05) << c.sigma;
        // Other lanes stay empty.
        if (c.channels > 1) {
            EXPECT_EQ(buf[(std::size_t(1) * w + 200) * c.channels + 1], 0.0f);
        }
    }
}

TEST(FastBlur, FlatStaysFlatAndEdgesAreClamped) {
    test::TempHome home;
    Image im = Image::filled(37, 23, 0.25f, 0.5f, 0.75f, 1.0f);
    for (float sigma : {0.0f, 1.0f, 3.0f, 30.0f, 1e9f, NAN}) {
        Image b = gaussianBlur(im, sigma);
        for (int y : {0, 11, 22})
            for (int x : {0, 18, 36}) {
                EXPECT_NEAR(b.pixel(x, y)[0], 0.25f, 1e-5) << sigma;
                EXPECT_NEAR(b.pixel(x, y)[3], 1.0f, 1e-5) << sigma;
            }
    }
}

}  // namespace
}  // namespace orv::imaging::filters
