#include "imaging/ImageMat.h"
#include "imaging/Render.h"
#include "imaging/resample/Resample.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace orv::imaging;

namespace {

struct ResampleTest : ::testing::Test {
    orv::test::TempHome home;
};

TEST_F(ResampleTest, FitWithinFloorsEachSide) {
    struct Case { int w, h; double maxDim; Size expect; };
    const Case cases[] = {{6000, 4000, 4096, {4096, 2730}}, {4000, 6000, 4096, {2730, 4096}},
                          {6000, 4000, 6001, {6000, 4000}}, {6000, 4000, 0, {6000, 4000}},
                          {6000, 4000, 1600, {1600, 1066}}, {3, 1000, 10, {1, 10}}};
    for (const auto& c : cases) EXPECT_EQ(fitWithin(c.w, c.h, c.maxDim), c.expect) << c.w << "x" << c.h << "@" << c.maxDim;
}

TEST_F(ResampleTest, ConstantsSurviveEveryKernelAndSize) {
    Image flat = Image::filled(97, 61, 0.25f, 0.5f, 0.75f, 1.0f);
    struct Case { int w, h; };
    for (Case c : {Case{10, 7}, Case{96, 60}, Case{200, 150}, Case{1, 1}, Case{97, 30}}) {
        for (Image out : {lanczos(flat, c.w, c.h), areaReduce(flat, c.w, c.h)}) {
            ASSERT_EQ(out.width(), c.w);
            ASSERT_EQ(out.height(), c.h);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    EXPECT_NEAR(out.pixel(x, y)[0], 0.25f, 1e-5f);
                    EXPECT_NEAR(out.pixel(x, y)[2], 0.75f, 1e-5f);
                    EXPECT_NEAR(out.pixel(x, y)[3], 1.0f, 1e-5f);
                }
        }
    }
}

TEST_F(ResampleTest, SameSizeOnlyMovesTheOrigin) {
    Image img = orv::test::gradientImage(40, 30);
    img.extentX = 5;
    Image r = lanczos(img, 40, 30);
    EXPECT_TRUE(r.sharesPixelsWith(img));
    EXPECT_EQ(r.extentX, 0);
    EXPECT_TRUE(lanczos(img, 0, 10).sharesPixelsWith(img));
    EXPECT_TRUE(lanczos(Image(), 10, 10).empty());
}

TEST_F(ResampleTest, AreaReductionIsTheMeanOfEachBlock) {
    Image img(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            float* p = img.pixel(x, y);
            p[0] = float(x + 8 * y); p[1] = 0; p[2] = 0; p[3] = 1;
        }
    Image r = areaReduce(img, 4, 2);
    // Block (0,0) holds 0, 1, 8, 9: mean 4.5.
    EXPECT_NEAR(r.pixel(0, 0)[0], 4.5f, 1e-5f);
    EXPECT_NEAR(r.pixel(3, 1)[0], (22 + 23 + 30 + 31) / 4.0f, 1e-5f);
}

TEST_F(ResampleTest, WideningKernelSuppressesAliasing) {
    // One-pixel stripes reduced 7.3 times: a point sampler would show
    // stripes of full contrast; the widened kernel leaves the mean.
    Image img(730, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 730; ++x) {
            float v = (x & 1) ? 1.0f : 0.0f;
            float* p = img.pixel(x, y);
            p[0] = p[1] = p[2] = v; p[3] = 1;
        }
    Image r = lanczos(img, 100, 3);
    for (int x = 2; x < 98; ++x) EXPECT_NEAR(r.pixel(x, 1)[0], 0.5f, 0.02f) << x;
}

TEST_F(ResampleTest, AffineWarpIdentityShiftAndEdges) {
    Image img = orv::test::gradientImage(30, 20);
    Image same = warpAffine(img, Affine{}, 30, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) EXPECT_FLOAT_EQ(same.pixel(x, y)[0], img.pixel(x, y)[0]);
    // Half a pixel to the right: the mean of two neighbours.
    Image half = warpAffine(img, Affine{1, 0, 0, 1, 0.5, 0}, 29, 20);
    EXPECT_NEAR(half.pixel(3, 4)[0], 0.5f * (img.pixel(3, 4)[0] + img.pixel(4, 4)[0]), 1e-6f);
    // Far outside: the nearest edge pixel.
    Image out = warpAffine(img, Affine{1, 0, 0, 1, -1000, 1e9}, 2, 2);
    EXPECT_FLOAT_EQ(out.pixel(0, 0)[0], img.pixel(0, 19)[0]);
    EXPECT_FLOAT_EQ(out.pixel(0, 0)[1], img.pixel(0, 19)[1]);
}

TEST_F(ResampleTest, QuantisedRendersRoundToNearest) {
    Image img(6, 1);
    const float vals[6] = {-0.5f, 0.0f, 0.5f, 1.0f / 255.0f * 0.49f, 1.0f, 7.0f};
    for (int x = 0; x < 6; ++x) {
        float* p = img.pixel(x, 0);
        p[0] = p[1] = p[2] = vals[x]; p[3] = 1;
    }
    img.pixel(0, 0)[1] = std::nanf("");
    auto b = renderBytes8(img, 4);
    const std::uint8_t want8[6] = {0, 0, 128, 0, 255, 255};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b[4 * x], want8[x]) << x;
    EXPECT_EQ(b[1], 0);  // NaN
    auto w = renderWords16(img, 3);
    EXPECT_EQ(w[3 * 2], 32768);
    EXPECT_EQ(w[3 * 4], 65535);
}

// Three-channel 8-bit renders (what the JPEG writer reads) hold exactly the
// colour bytes of the four-channel ones, for every row width around the
// groups the wide path takes and for the values that round at an edge.
TEST_F(ResampleTest, RgbRendersHoldTheColourBytesOfRgbaRenders) {
    const float inf = std::numeric_limits<float>::infinity();
    const float edgy[] = {std::nanf(""), inf, -inf, -0.0f, 0.0f, 1.0f, 0.999f, 1.0001f, -1e-9f,
                          0.5f / 255.0f, std::nextafter(0.5f / 255.0f, 0.0f), 127.5f / 255.0f, 254.5f / 255.0f,
                          std::nextafter(254.5f / 255.0f, 1.0f), 1e30f, -3.0f};
    const int kinds = int(std::size(edgy));
    for (int w = 1; w <= 21; ++w) {
        Image img(w, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    img.pixel(x, y)[c] = y == 0 ? edgy[(x * 4 + c) % kinds] : float((x * 37 + y * 11 + c * 5) % 300) / 280.0f;
        const auto rgba = renderBytes8(img, 4), rgb = renderBytes8(img, 3);
        ASSERT_EQ(rgb.size(), std::size_t(w) * 3 * 3);
        for (std::size_t i = 0; i < std::size_t(w) * 3; ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[3 * i + std::size_t(c)], rgba[4 * i + std::size_t(c)]) << w << " " << i;
    }
}

TEST_F(ResampleTest, HalfFloatMatchesTheHardwareFormat) {
    const float vals[] = {0.0f, -0.0f, 1.0f, 0.1f, 0.333333f, 65504.0f, 65520.0f, 1e-7f, 6.1e-5f, 3e-5f,
                          -2.5f, 1e9f, 0.000123f};
    for (float v : vals) {
        _Float16 ref = static_cast<_Float16>(v);
        std::uint16_t bits;
        std::memcpy(&bits, &ref, 2);
        EXPECT_EQ(floatToHalf(v), bits) << v;
        EXPECT_EQ(halfToFloat(bits), static_cast<float>(ref)) << v;
    }
    Image img = Image::filled(3, 2, 0.1f, 0.2f, 0.3f);
    img.extentX = 4;
    auto baked = bakeRGBAh(img);
    ASSERT_TRUE(baked);
    EXPECT_FALSE(baked->sharesPixelsWith(img));
    EXPECT_EQ(baked->extentX, 0);
    EXPECT_EQ(baked->pixel(2, 1)[0], static_cast<float>(static_cast<_Float16>(0.1f)));
    EXPECT_FALSE(bakeRGBAh(Image()).has_value());

    // A row long enough for the eight-wide path and its tail: every value,
    // subnormal, overflowing and infinite ones included, rounds as one by one.
    Image row(13, 1);
    for (int i = 0; i < 13 * 4; ++i) row.data()[i] = i < 13 ? vals[i] : float(i) * 0.0137f - 0.3f;
    row.data()[50] = std::numeric_limits<float>::infinity();
    row.data()[51] = std::nanf("");
    auto wide = bakeRGBAh(row);
    ASSERT_TRUE(wide);
    for (int i = 0; i < 51; ++i) EXPECT_EQ(wide->data()[i], halfToFloat(floatToHalf(row.data()[i]))) << i;
    EXPECT_TRUE(std::isnan(wide->data()[51]));

    // Handed over as the only holder of its pixels, an image is frozen in
    // place with the same values; one whose pixels another image (or a
    // view) still holds is copied and that other image keeps its values.
    Image mine = row.clone();
    mine.extentX = 3;
    const float* pixels = mine.data();
    auto inPlace = bakeRGBAh(std::move(mine));
    ASSERT_TRUE(inPlace);
    EXPECT_EQ(inPlace->data(), pixels);
    EXPECT_EQ(inPlace->extentX, 0);
    for (int i = 0; i < 51; ++i) EXPECT_EQ(inPlace->data()[i], wide->data()[i]) << i;
    Image shared = row.clone();
    const Image view = shared.view({0, 0, 2, 1});
    auto copied = bakeRGBAh(std::move(shared));
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->data(), view.data());
    EXPECT_EQ(view.data()[4 * 1 + 1], row.data()[5]);  // the view's pixels untouched

    // A crop handed over alone still holds its parent's whole buffer: it is
    // copied into one of its own rather than frozen in place, so keeping the
    // result does not keep the parent alive.
    Image parent = Image::filled(64, 48, 0.25f, 0.5f, 0.75f);
    for (const Rect r : {Rect{8, 8, 16, 12}, Rect{0, 10, 64, 4}, Rect{20, 0, 4, 48}}) {
        Image crop = parent.clone().view(r);
        EXPECT_GT(crop.heldBytes(), crop.pixelCount() * 16);
        EXPECT_FALSE(crop.ownsPixelsAlone());
        auto compact = bakeRGBAh(std::move(crop));
        ASSERT_TRUE(compact);
        EXPECT_EQ(compact->heldBytes(), std::size_t(r.w) * r.h * 16) << r.x << "," << r.y;
        EXPECT_EQ(compact->pixel(r.w - 1, r.h - 1)[2], 0.75f);
    }
    // A view of the whole image, once alone, is frozen in place.
    Image whole = parent.clone();
    const float* wholePixels = whole.data();
    Image all = whole.view({0, 0, 64, 48});
    whole = Image();
    auto inPlaceView = bakeRGBAh(std::move(all));
    ASSERT_TRUE(inPlaceView);
    EXPECT_EQ(inPlaceView->data(), wholePixels);
}

TEST_F(ResampleTest, OpenCvViewsShareMemory) {
    Image img = orv::test::gradientImage(20, 10);
    Image v = img.view({2, 3, 10, 5});
    cv::Mat m = asMat(v);
    EXPECT_EQ(m.type(), CV_32FC4);
    EXPECT_EQ(reinterpret_cast<float*>(m.data), v.data());
    EXPECT_EQ(m.step[0], v.strideFloats() * sizeof(float));
    Image back = fromMat(m);
    EXPECT_EQ(back.data(), v.data());
    cv::Mat grey(4, 5, CV_8UC1, cv::Scalar(51));
    Image g = fromMat(grey);
    ASSERT_EQ(g.width(), 5);
    EXPECT_NEAR(g.pixel(4, 3)[1], 0.2f, 1e-6f);
    EXPECT_EQ(g.pixel(4, 3)[3], 1.0f);
}

// A sparse grid of a reduction, computed for its own rows and columns only,
// holds exactly the values of the whole reduction at those places, whatever
// the axes do (both reduce, one keeps its size, a partial last pixel), and a
// size the reduction refuses samples the input itself.
TEST_F(ResampleTest, SampledReductionEqualsTheWholeOneAtItsSamples) {
    Image src(233, 157);
    std::uint32_t seed = 12345;
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < 4 * src.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            src.row(y)[x] = float(seed >> 8) / float(1 << 24) * 1.5f - 0.2f;
        }
    src.pixel(50, 60)[1] = std::numeric_limits<float>::quiet_NaN();  // carried the same way
    struct Case { const char* name; int w, h; double extentW, extentH; int step; };
    const Case cases[] = {
        {"both axes reduce", 160, 107, 233, 157, 6},
        {"every pixel", 160, 107, 233, 157, 1},
        {"step beyond the width", 20, 13, 233, 157, 40},
        {"rows only", 233, 100, 233, 157, 5},
        {"a partial last pixel", 120, 80, 232.4, 156.5, 7},
        {"the same size over a partial extent", 233, 157, 231.5, 157, 3},
        {"enlarged", 300, 200, 233, 157, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image whole = lanczos(src, c.w, c.h, c.extentW, c.extentH);
        const Image samples = lanczosSamples(src, c.w, c.h, c.extentW, c.extentH, c.step);
        ASSERT_EQ(samples.width(), (whole.width() + c.step - 1) / c.step);
        ASSERT_EQ(samples.height(), (whole.height() + c.step - 1) / c.step);
        int differ = 0;
        for (int l = 0; l < samples.height(); ++l)
            for (int m = 0; m < samples.width(); ++m)
                differ += std::memcmp(samples.pixel(m, l), whole.pixel(c.step * m, c.step * l), 4 * sizeof(float)) != 0;
        EXPECT_EQ(differ, 0);
    }
    const Image refused = lanczosSamples(src, 0, 50, 233, 157, 10);
    ASSERT_EQ(refused.width(), 24);
    ASSERT_EQ(refused.height(), 16);
    EXPECT_EQ(std::memcmp(refused.pixel(23, 15), src.pixel(230, 150), 4 * sizeof(float)), 0);
    EXPECT_TRUE(lanczosSamples(Image(), 10, 10, 1, 1, 2).empty());
}

}  // namespace
