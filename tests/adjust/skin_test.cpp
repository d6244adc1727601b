// Skin tones: the hue curve, the per-colour correction and its gamut rule,
// the keys, the person-mask cache and the step on a picture with a fake
// segmenter.
#include "adjust/Pipeline.h"
#include "adjust/local/Skin.h"
#include "adjust/tone/HighlightRecovery.h"
#include "AdjustFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace orv::adjust {
namespace {

double dec(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double enc(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }
double f(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; }
double finv(double t) { return t * t * t > 0.008856 ? t * t * t : (t - 16.0 / 116) / 7.787; }

// Lab (L, C, hue) of a Display P3 encoded colour.
std::array<double, 3> lch(const std::array<double, 3>& c) {
    const double r = dec(c[0]), g = dec(c[1]), b = dec(c[2]);
    const double X = 0.4865709 * r + 0.2656677 * g + 0.1982173 * b, Y = 0.2289746 * r + 0.6917385 * g + 0.0792869 * b,
                 Z = 0.0451134 * g + 1.0439444 * b;
    const double a = 500 * (f(X / 0.95047) - f(Y)), bb = 200 * (f(Y) - f(Z / 1.08883));
    double h = std::atan2(bb, a) * 180 / M_PI;
    return {116 * f(Y) - 16, std::hypot(a, bb), h < 0 ? h + 360 : h};
}

std::array<double, 3> fromLch(double L, double C, double hue) {
    const double u = hue * M_PI / 180, fy = (L + 16) / 116;
    const double X = finv(fy + C * std::cos(u) / 500) * 0.95047, Y = finv(fy), Z = finv(fy - C * std::sin(u) / 200) * 1.08883;
    return {enc(2.4934969 * X - 0.9313836 * Y - 0.4027108 * Z), enc(-0.829489 * X + 1.7626641 * Y + 0.0236247 * Z),
            enc(0.0358458 * X - 0.0761724 * Y + 0.9568845 * Z)};
}

TEST(SkinCurve, HueCurveAndChromaWeight) {
    EXPECT_DOUBLE_EQ(pielCurva().f(10), 10);
    EXPECT_DOUBLE_EQ(pielCurva().f(108), 108);
    EXPECT_DOUBLE_EQ(pielCurva().f(5), 5);
    EXPECT_DOUBLE_EQ(pielCurva().f(200), 200);
    EXPECT_NEAR(pielCurva().f(54), 39.5, 1e-12);
    EXPECT_DOUBLE_EQ(pielCurva().slopes().front(), 1);
    EXPECT_DOUBLE_EQ(pielPesoCroma(3), 0);
    EXPECT_DOUBLE_EQ(pielPesoCroma(20), 1);
    EXPECT_DOUBLE_EQ(pielPesoCroma(90), 0);
}

TEST(SkinColour, MovesSkinHuesWithinGamut) {
    // Hue 54 at full weight (chroma 30) goes to 39.5, keeping L and C.
    const auto in = fromLch(60, 30, 54);
    const auto out = lch(pielColor(in[0], in[1], in[2], 1));
    EXPECT_NEAR(out[2], 39.5, 0.05);
    EXPECT_NEAR(out[0], 60, 0.05);
    EXPECT_NEAR(out[1], 30, 0.05);
    // Greys, blues and hues outside 10..108 stay exactly as they are.
    for (auto c : {std::array<double, 3>{0.5, 0.5, 0.5}, {0.2, 0.3, 0.8}, fromLch(50, 30, 9)}) {
        auto o = pielColor(c[0], c[1], c[2], 1);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(o[k], c[k]);
    }
    // A saturated yellow-orange at the gamut's edge moves part of the way
    // or not at all, never outside 0..1.
    const auto edge = pielColor(1.0, 0.75, 0.0, 1);
    const double hEdge = lch(edge)[2], hIn = lch({1.0, 0.75, 0.0})[2];
    EXPECT_LE(hEdge, hIn + 1e-9);
    EXPECT_GT(hEdge, pielCurva().f(hIn) - 1e-9);
    for (double v : edge) EXPECT_TRUE(v >= 0 && v <= 1);
}

TEST(SkinKeys, MaskKeyAndGeometryText) {
    EXPECT_EQ(pielClave("/a/b.tif", 5, std::nullopt), "/a/b.tif|r1|entera");
    EXPECT_EQ(pielClave("/a/b.tif", -1, std::vector<double>{0.1, 0.2, 0.5, 0.5}), "/a/b.tif|r3|0.1000,0.2000,0.5000,0.5000");
    EXPECT_EQ(pielClaveGeometria({{"pScale", 100}, {"exposure", 1}}), "pScale=100.0");
    EXPECT_EQ(pielClaveGeometria({{"pRotate", -2.5}, {"pDistortion", 0}}), "pDistortion=0.0,pRotate=-2.5");
    EXPECT_EQ(pielClaveGeometria({}), "");
}

struct FakeSegmenter {
    std::atomic<int> calls{0};
    double fraction = 0.25;  // share of rows from the top marked as a person
};

TEST(SkinStep, MaskCachedAndAppliedWhereThePersonIs) {
    static FakeSegmenter fake;
    setPersonSegmentation([](const std::uint8_t*, int w, int h) -> std::optional<PersonMask> {
        fake.calls++;
        PersonMask m{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 0)};
        const std::size_t n = std::size_t(fake.fraction * w * h);
        std::fill(m.bytes.begin(), m.bytes.begin() + n, 255);
        return m;
    });

    imaging::Image im(64, 64);
    const auto skin = fromLch(60, 30, 54);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            float* p = im.pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] = float(skin[c]);
            p[3] = 0.5f;
        }
    EXPECT_TRUE(aplicarPiel(im, 0.004, "k1").sharesPixelsWith(im));
    EXPECT_EQ(fake.calls.load(), 0);

    auto out = aplicarPiel(im, 1, "k1|");
    EXPECT_EQ(fake.calls.load(), 1);
    EXPECT_NEAR(lch({out.pixel(5, 2)[0], out.pixel(5, 2)[1], out.pixel(5, 2)[2]})[2], 39.5, 1.0) << "person moved";
    EXPECT_EQ(out.pixel(5, 60)[0], im.pixel(5, 60)[0]) << "outside the person unchanged";
    EXPECT_EQ(out.pixel(5, 2)[3], 0.5f) << "alpha stays the input's";
    aplicarPiel(im, 0.5, "k1|");
    EXPECT_EQ(fake.calls.load(), 1) << "the mask is cached per key";
    auto strong = aplicarPiel(im, 2.0, "k1|"), capped = aplicarPiel(im, 1.5, "k1|");
    EXPECT_EQ(test::maxAbsDiff(strong, capped), 0.0f) << "2.0 applies as 1.5";

    // Below 0.05 % of the pixels is no person, and that answer is kept.
    fake.fraction = 0.0004;
    EXPECT_TRUE(aplicarPiel(im, 1, "k2|").sharesPixelsWith(im));
    aplicarPiel(im, 1, "k2|");
    EXPECT_EQ(fake.calls.load(), 2);
    // A 15-pixel side is never segmented.
    imaging::Image thin(15, 40);
    aplicarPiel(thin, 1, "k3|");
    EXPECT_EQ(fake.calls.load(), 2);
    // A failed segmentation is not kept: the next render asks again.
    setPersonSegmentation([](const std::uint8_t*, int, int) -> std::optional<PersonMask> {
        fake.calls++;
        return std::nullopt;
    });
    aplicarPiel(im, 1, "k4|");
    aplicarPiel(im, 1, "k4|");
    EXPECT_EQ(fake.calls.load(), 4);

    // Through the pipeline: only with the piel argument.
    fake.fraction = 1;
    setPersonSegmentation([](const std::uint8_t*, int w, int h) -> std::optional<PersonMask> {
        return PersonMask{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 255)};
    });
    EXPECT_TRUE(applyAdjustments(im, {{"piel", 1}}, false).sharesPixelsWith(im));
    auto piped = applyAdjustments(im, {{"piel", 1}}, false, nullptr, nullptr, std::string("k5"));
    EXPECT_GT(test::maxAbsDiff(piped, im), 0.01f);
    setPersonSegmentation(nullptr);
}

}  // namespace
}  // namespace orv::adjust

namespace orv::adjust {
namespace {

// The segmenter is handed an sRGB rendering of the working Display P3
// values, not the P3 numbers as if they were sRGB: a saturated P3 green
// reads several codes apart in the two.
TEST(SkinStep, SegmenterSeesTheSrgbRendering) {
    static std::vector<std::uint8_t> seen;
    setPersonSegmentation([](const std::uint8_t* rgba, int, int) -> std::optional<PersonMask> {
        seen.assign(rgba, rgba + 4);
        return std::nullopt;  // not kept: every case below segments afresh
    });
    // Encoded P3 -> encoded sRGB through the published D65 matrices.
    auto expected = [](const std::array<double, 3>& p3) {
        const double r = dec(p3[0]), g = dec(p3[1]), b = dec(p3[2]);
        const double X = 0.4865709 * r + 0.2656677 * g + 0.1982173 * b;
        const double Y = 0.2289746 * r + 0.6917385 * g + 0.0792869 * b;
        const double Z = 0.0451134 * g + 1.0439444 * b;
        const std::array<double, 3> lin = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                                           -0.969266 * X + 1.8760108 * Y + 0.041556 * Z,
                                           0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
        std::array<int, 3> out{};
        for (int c = 0; c < 3; ++c) out[std::size_t(c)] = int(std::lround(enc(std::clamp(lin[std::size_t(c)], 0.0, 1.0)) * 255));
        return out;
    };
    struct Case { const char* name; std::array<double, 3> p3; };
    const Case cases[] = {
        {"grey", {0.5, 0.5, 0.5}},
        {"skin", {0.85, 0.62, 0.5}},
        {"saturated green", {0.3, 0.85, 0.3}},
        {"P3 red beyond sRGB", {1, 0, 0}},
        {"shadow", {0.05, 0.04, 0.03}},
    };
    int k = 0;
    for (const Case& c : cases) {
        const imaging::Image im =
            imaging::Image::filled(32, 32, float(c.p3[0]), float(c.p3[1]), float(c.p3[2]));
        seen.clear();
        mascaraPersonas(im, "srgb" + std::to_string(k++) + "|");
        ASSERT_EQ(seen.size(), 4u) << c.name;
        const auto want = expected(c.p3);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(int(seen[std::size_t(ch)]), want[std::size_t(ch)], 1) << c.name << " " << ch;
        EXPECT_EQ(seen[3], 255) << c.name;
    }
    setPersonSegmentation(nullptr);
}

// The step over whole rows (taps made once, empty mask rows skipped, the cube
// read eight pixels at a time) gives the one-pixel rule's values bit for bit:
// a soft-edged person on a varied picture whose width is no multiple of 8.
TEST(SkinStep, RowsEqualThePixelRule) {
    setPersonSegmentation([](const std::uint8_t*, int w, int h) -> std::optional<PersonMask> {
        PersonMask m{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 0)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = std::hypot(x - 0.45 * w, y - 0.5 * h) / (0.3 * h);
                m.bytes[std::size_t(y) * w + x] = std::uint8_t(std::clamp(255 * (1.6 - d), 0.0, 255.0));
            }
        return m;
    });
    imaging::Image im(203, 97);
    for (int y = 0; y < 97; ++y)
        for (int x = 0; x < 203; ++x) {
            const auto c = fromLch(50 + 0.2 * y, 20 + 0.07 * x, 40 + 0.1 * x + 0.05 * y);
            float* p = im.pixel(x, y);
            for (int k = 0; k < 3; ++k) p[k] = float(c[std::size_t(k)]);
            p[3] = 1;
        }
    im.pixel(7, 50)[0] = std::numeric_limits<float>::quiet_NaN();
    im.pixel(100, 48)[1] = 3.0f;
    const auto out = aplicarPiel(im, 0.8, "rows|");
    const auto mask = mascaraPersonas(im, "rows|");
    ASSERT_TRUE(mask);
    const imaging::filters::ColorCube change = joinedCube(pielCubo(0.8), pielCuboDim, 2.0f, -256.0f / 255.0f);
    imaging::Image ref = im.clone();
    for (int y = 0; y < 97; ++y)
        for (int x = 0; x < 203; ++x) {
            const float k = maskAt(*mask, x, y, 203, 97);
            if (k <= 0) continue;
            float* p = ref.pixel(x, y);
            const auto d = change.lookup(p[0], p[1], p[2]);
            p[0] += k * d.r, p[1] += k * d.g, p[2] += k * d.b;
        }
    for (int y = 0; y < 97; ++y)
        for (int x = 0; x < 203; ++x)
            ASSERT_EQ(std::memcmp(out.pixel(x, y), ref.pixel(x, y), 4 * sizeof(float)), 0) << x << "," << y;
    EXPECT_GT(test::maxAbsDiff(out, im), 0.01f);
    setPersonSegmentation(nullptr);
}

}  // namespace
}  // namespace orv::adjust
