// JPEGs decoded from memory: the same picture as the file decode in every
// colour, the header's size, reduced decodes, and damaged bytes refused.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/codec/Decode.h"
#include "imaging/codec/Encode.h"
#include "platform/files.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

using namespace orv;
using imaging::DecodeOptions;

namespace {

float maxDifference(const imaging::Image& a, const imaging::Image& b) {
    float worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x) worst = std::max(worst, std::fabs(a.row(y)[x] - b.row(y)[x]));
    return worst;
}

}  // namespace

TEST(DecodeBytes, SamePictureAsTheFile) {
    test::TempHome home;
    const auto file = test::writeJpeg(home.dir("j") / "a.jpg", test::gradientImage(321, 203));
    const std::string bytes = *platform::readFile(file);
    EXPECT_EQ(imaging::imageBytesSize(bytes), (imaging::PixelSize{321, 203}));
    struct Case { const char* what; DecodeOptions opts; };
    DecodeOptions linear, working, stored, reduced;
    linear.color = DecodeOptions::Color::LinearP3;
    working.color = DecodeOptions::Color::WorkingP3;
    stored.color = DecodeOptions::Color::AsStored;
    reduced.color = DecodeOptions::Color::LinearP3;
    reduced.maxDim = 100;
    for (const Case& c : {Case{"linear", linear}, Case{"working", working}, Case{"as stored", stored},
                          Case{"reduced", reduced}}) {
        const auto fromFile = imaging::decodeImage(file, c.opts);
        const auto fromBytes = imaging::decodeImageBytes(bytes, c.opts);
        ASSERT_TRUE(fromFile && fromBytes) << c.what;
        ASSERT_EQ(fromBytes->width(), fromFile->width()) << c.what;
        ASSERT_EQ(fromBytes->height(), fromFile->height()) << c.what;
        // Light read through a table of every code against the curve's own
        // table: within the curve table's error.
        EXPECT_LT(maxDifference(*fromFile, *fromBytes), 2e-5f) << c.what;
    }
}

TEST(DecodeBytes, EveryProfileIsTurnedIntoP3Light) {
    // Light and the move to Display P3 are one pass over the codes: the
    // matrix of each file's primaries (none for P3 itself), and rows whose
    // width leaves a tail past the last eight pixels.
    test::TempHome home;
    for (imaging::ColorSpace space : {imaging::ColorSpace::SRGB, imaging::ColorSpace::DisplayP3,
                                      imaging::ColorSpace::AdobeRGB}) {
        imaging::EncodeOptions o;
        o.space = space;
        const std::string bytes = *imaging::encodeImage(test::gradientImage(37, 29), o);
        const auto file = home.dir("p") / ("s" + std::to_string(int(space)) + ".jpg");
        ASSERT_TRUE(platform::writeFileAtomic(file, bytes));
        DecodeOptions linear;
        linear.color = DecodeOptions::Color::LinearP3;
        const auto fromFile = imaging::decodeImage(file, linear);
        const auto fromBytes = imaging::decodeImageBytes(bytes, linear);
        ASSERT_TRUE(fromFile && fromBytes) << int(space);
        EXPECT_LT(maxDifference(*fromFile, *fromBytes), 2e-5f) << int(space);
    }
}

TEST(DecodeBytes, DamagedOrForeignBytesAreRefused) {
    const std::string jpeg = *imaging::encodeImage(test::gradientImage(64, 48), {});
    imaging::EncodeOptions png;
    png.format = imaging::EncodeFormat::Png8;
    for (const std::string& bytes : {std::string(), std::string("\xff\xd8\xff", 3), jpeg.substr(0, jpeg.size() / 2),
                                     jpeg.substr(0, 200), *imaging::encodeImage(test::gradientImage(64, 48), png)})
        EXPECT_FALSE(imaging::decodeImageBytes(bytes)) << bytes.size();
    EXPECT_FALSE(imaging::imageBytesSize("not a jpeg"));
}
