/*
 * Checks the colour conversions against numbers worked by hand. It covers the sRGB curve, the
 * fused convertColor pass between spaces and encodings, and the tabled curves against their
 * formulas inside and outside 0..1. It also covers the primaries' matrices against D65 white and
 * against each other, and the built-in ICC profiles against recognizeIcc and an lcms2 transform.
 * Each test runs on the ColorTest fixture, which holds a TempHome for the test's length. Rejected
 * profile bytes must leave the image as it was.
 */
#include "imaging/color/ColorSpaces.h"
#include "imaging/color/Icc.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orv::imaging;

namespace {

struct ColorTest : ::testing::Test {
    orv::test::TempHome home;
};

TEST_F(ColorTest, SrgbHalfDecodesToLinearThenIntoP3) {
    // 0.5 encoded is ((0.5 + 0.055) / 1.055)^2.4 = 0.21404 in linear light.
    EXPECT_NEAR(srgbToLinear(0.5f), 0.21404f, 1e-5f);
    // Grey 0.5 in every colour channel; channel 3 is alpha, which must come out at exactly 1.0.
    Image img = Image::filled(2, 2, 0.5f, 0.5f, 0.5f);
    convertColor(img, ColorSpace::SRGB, Encoding::Encoded, ColorSpace::DisplayP3, Encoding::Linear);
    // A grey stays grey in any D65 space: the matrices keep white.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(img.pixel(1, 1)[c], 0.21404f, 2e-5f);
    EXPECT_EQ(img.pixel(0, 0)[3], 1.0f);

    // Pure sRGB red lies inside P3: linear P3 (0.8225, 0.0332, 0.0171).
    Image red = Image::filled(1, 1, 1.0f, 0.0f, 0.0f);
    // The same step on sRGB red: decoding 1.0 gives linear 1.0, so the result is what the
    // sRGB-to-P3 matrix makes of (1, 0, 0).
    convertColor(red, ColorSpace::SRGB, Encoding::Encoded, ColorSpace::DisplayP3, Encoding::Linear);
    EXPECT_NEAR(red.pixel(0, 0)[0], 0.8225f, 1e-3f);
    EXPECT_NEAR(red.pixel(0, 0)[1], 0.0332f, 1e-3f);
    EXPECT_NEAR(red.pixel(0, 0)[2], 0.0171f, 1e-3f);
}

TEST_F(ColorTest, TablesMatchExactCurvesAndMirrorExtendedRange) {
    // The tables interpolate inside 0..1; outside the formula runs. Limits:
    // 2e-6 is far below one 16-bit step (1.5e-5).
    struct Case { ColorSpace space; float v; };
    // 0.002 lies on the sRGB curve's straight toe and 0.04 just below its 0.04045 break, while
    // 1.7, 2.0 and -0.3 lie outside the tables.
    const Case cases[] = {{ColorSpace::SRGB, 0.0f},    {ColorSpace::SRGB, 0.002f},  {ColorSpace::SRGB, 0.04f},
                          {ColorSpace::SRGB, 0.5f},    {ColorSpace::SRGB, 0.999f},  {ColorSpace::SRGB, 1.7f},
                          {ColorSpace::SRGB, -0.3f},   {ColorSpace::AdobeRGB, 0.001f}, {ColorSpace::AdobeRGB, 0.5f},
                          {ColorSpace::AdobeRGB, 2.0f}, {ColorSpace::DisplayP3, 0.25f}};
    for (const auto& c : cases) {
        Image a = Image::filled(1, 1, c.v, c.v, c.v);
        convertColor(a, c.space, Encoding::Encoded, c.space, Encoding::Linear);
        // The limit grows with |v|: for 1.7 it is 2e-6 + 1.7e-6 = 3.7e-6.
        EXPECT_NEAR(a.pixel(0, 0)[0], toLinear(c.space, c.v), 2e-6f + 1e-6f * std::fabs(c.v)) << c.v;
        Image b = Image::filled(1, 1, c.v, c.v, c.v);
        convertColor(b, c.space, Encoding::Linear, c.space, Encoding::Encoded);
        EXPECT_NEAR(b.pixel(0, 0)[0], toEncoded(c.space, c.v), 2e-5f) << c.v;
        EXPECT_NEAR(toEncoded(c.space, toLinear(c.space, c.v)), c.v, 1e-5f);
    }
    EXPECT_LT(srgbToLinear(-0.5f), 0.0f);
    // Negative codes mirror the curve: -0.5 decodes to -0.21404.
    EXPECT_NEAR(srgbToLinear(-0.5f), -srgbToLinear(0.5f), 1e-7f);
}

TEST_F(ColorTest, MatricesKeepWhiteAndInvert) {
    for (ColorSpace s : {ColorSpace::SRGB, ColorSpace::DisplayP3, ColorSpace::AdobeRGB}) {
        float r = 1, g = 1, b = 1;
        rgbToXyz(s).apply(r, g, b);
        // D65 white has x = 0.3127 and y = 0.3290, so at Y = 1 its X is x / y = 0.9505.
        EXPECT_NEAR(r, 0.3127 / 0.3290, 1e-4);  // D65 X
        EXPECT_NEAR(g, 1.0, 1e-5);
        for (ColorSpace t : {ColorSpace::SRGB, ColorSpace::DisplayP3, ColorSpace::AdobeRGB}) {
            // Going from s to t and then from t back to s must give the identity, including when s
            // == t.
            Mat3 round = linearConversion(t, s) * linearConversion(s, t);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(round.m[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-5f);
        }
    }
    // The sRGB matrix as IEC 61966-2-1 tabulates it (to its 4 decimals).
    const Mat3& m = rgbToXyz(ColorSpace::SRGB);
    EXPECT_NEAR(m.m[0], 0.4124f, 1e-4f);
    EXPECT_NEAR(m.m[4], 0.7152f, 1e-4f);
    EXPECT_NEAR(m.m[8], 0.9505f, 1e-4f);
}

TEST_F(ColorTest, OwnProfilesAreRecognisedAndAgreeWithMatrices) {
    for (ColorSpace s : {ColorSpace::SRGB, ColorSpace::DisplayP3, ColorSpace::AdobeRGB}) {
        const auto& icc = iccProfile(s);
        ASSERT_GT(icc.size(), 200u);
        auto rec = recognizeIcc(icc);
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(*rec, s);
        // lcms2's transform and our fused pass agree on a saturated colour.
        Image viaLcms = Image::filled(1, 1, 0.9f, 0.3f, 0.1f);
        Image viaOurs = viaLcms.clone();
        // The same pixel goes through the profile bytes here and through space s below, to linear
        // P3 both times.
        ASSERT_TRUE(convertFromIcc(viaLcms, icc, ColorSpace::DisplayP3, Encoding::Linear));
        convertColor(viaOurs, s, Encoding::Encoded, ColorSpace::DisplayP3, Encoding::Linear);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(viaLcms.pixel(0, 0)[c], viaOurs.pixel(0, 0)[c], 2e-3f);
    }
    const std::uint8_t junk[] = {1, 2, 3, 4, 5};
    Image img = Image::filled(1, 1, 0.5f, 0.5f, 0.5f);
    // Five bytes are no profile: the call fails and the pixel keeps its 0.5.
    EXPECT_FALSE(convertFromIcc(img, junk, ColorSpace::DisplayP3, Encoding::Linear));
    EXPECT_EQ(img.pixel(0, 0)[0], 0.5f);
    EXPECT_FALSE(recognizeIcc(junk).has_value());
}

}  // namespace
