// The fast Gaussian: variance of the stacked boxes, flat fields stay flat,
// an impulse spreads with the asked sigma, edges are clamped.
#include "imaging/filters/fast_blur.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Steps, a checkerboard, a slow wave and some noise: what a wide blur must
// carry over faithfully (levels, broad shapes) and what it smooths away.
Image testScene(int w, int h) {
    Image im(w, h);
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            seed = seed * 1664525u + 1013904223u;
            const float noise = float(seed >> 8) / float(1u << 24);
            p[0] = ((x > w / 3 && y < 2 * h / 3) ? 0.8f : 0.1f) + 0.1f * noise;
            p[1] = (((x / 37 + y / 53) % 2) ? 0.3f : 0.0f) + 0.5f * float(x) / float(w);
            p[2] = 0.5f + 0.5f * std::sin(0.01f * x) * std::cos(0.013f * y);
            p[3] = 1.0f;
        }
    return im;
}

TEST(FastBlur, WideBlursOfLargeImagesStayCloseToTheFullSizeBlur) {
    // From kReducedBlurMinSigma up the blur is made on a reduced image. On a
    // scene of range 1 it stays within 0.02 of the full-size blur everywhere
    // (the largest differences sit on the border, where the two clamp their
    // boxes at pixels and at blocks) and within 0.002 on average; below that
    // sigma, or on a small image, it is the full-size blur bit for bit.
    struct Case {
        int w, h;
        float sigma;
        bool exact;
    };
    for (const Case c : {Case{600, 400, 20.0f, true}, Case{600, 400, 24.0f, false}, Case{600, 400, 75.0f, false},
                         Case{1001, 777, 40.0f, false}, Case{1001, 777, 150.0f, false}, Case{120, 90, 75.0f, true}}) {
        const Image im = testScene(c.w, c.h);
        Image full = im.clone();
        gaussianBlurInterleaved(full.data(), c.w, c.h, 4, c.sigma);
        const Image fast = gaussianBlur(im, c.sigma);
        double worst = 0, sum = 0;
        for (int y = 0; y < c.h; ++y)
            for (int i = 0; i < 4 * c.w; ++i) {
                const double d = std::abs(double(fast.row(y)[i]) - double(full.row(y)[i]));
                worst = std::max(worst, d);
                sum += d;
            }
        if (c.exact) {
            EXPECT_EQ(worst, 0.0) << c.w << " " << c.sigma;
        } else {
            EXPECT_LE(worst, 0.02) << c.w << " " << c.sigma;
            EXPECT_LE(sum / (4.0 * c.w * c.h), 0.002) << c.w << " " << c.sigma;
        }
    }
}

}  // namespace
}  // namespace orv::imaging::filters
