#include "output/ImageWriter.h"

#include "imaging/codec/Decode.h"
#include "imaging/color/Icc.h"
#include "output/Copyright.h"
#include "tests/support/TempHome.h"

#include <exiv2/exiv2.hpp>
#include <cmath>
#include <fstream>
#include <cerrno>
#include <gtest/gtest.h>
#include <libheif/heif.h>

using orv::imaging::Image;
namespace fs = std::filesystem;
using namespace orv::output;

namespace {

// Red ramps with x, green with y, blue is constant, so the encoders get real content rather than a
// flat field.
Image gradient(int w, int h) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            p[0] = float(x) / float(w); p[1] = float(y) / float(h); p[2] = 0.3f; p[3] = 1;
        }
    return im;
}

std::string readCopyright(const fs::path& p, const char* key) {
    auto image = Exiv2::ImageFactory::open(p.string());
    image->readMetadata();
    if (std::string(key).rfind("Iptc.", 0) == 0) {
        auto it = image->iptcData().findKey(Exiv2::IptcKey(key));
        return it == image->iptcData().end() ? "" : it->toString();
    }
    auto it = image->exifData().findKey(Exiv2::ExifKey(key));
    return it == image->exifData().end() ? "" : it->toString();
}

}  // namespace

// Names are matched in any letter case; unknown ones such as "webp" and the empty name fall back
// to 16-bit TIFF, and unknown spaces such as "rec2020" fall back to Display P3.
TEST(ImageWriter, NameTables) {
    using F = orv::imaging::EncodeFormat;
    struct Case { const char* name; F format; };
    const Case formats[] = {{"tiff", F::Tiff16}, {"JPG", F::Jpeg}, {"Jpeg", F::Jpeg}, {"png", F::Png16},
                            {"heic", F::Heif8}, {"HEIF", F::Heif8}, {"tif", F::Tiff16}, {"webp", F::Tiff16}, {"", F::Tiff16}};
    for (const auto& c : formats) EXPECT_EQ(exportFormat(c.name), c.format) << c.name;
    using S = orv::imaging::ColorSpace;
    EXPECT_EQ(exportColorSpace("sRGB"), S::SRGB);
    EXPECT_EQ(exportColorSpace("AdobeRGB"), S::AdobeRGB);
    for (const char* p3 : {"p3", "", "rec2020"}) EXPECT_EQ(exportColorSpace(p3), S::DisplayP3);
    // Quality is held between 0.1 and 1.0, and NaN is taken as 1.0.
    EXPECT_DOUBLE_EQ(clampExportQuality(0), 0.1);
    EXPECT_DOUBLE_EQ(clampExportQuality(3), 1.0);
    EXPECT_DOUBLE_EQ(clampExportQuality(std::nan("")), 1.0);
}

TEST(ImageWriter, WritesEachFormatWithItsDepthAndProfile) {
    orv::test::TempHome home;
    const fs::path dir = home.dir("out");
    struct Case { const char* file; const char* format; const char* space; int bits; orv::imaging::ColorSpace cs; };
    const Case cases[] = {
        {"a.jpg", "jpeg", "srgb", 8, orv::imaging::ColorSpace::SRGB},
        {"b.tiff", "tiff", "p3", 16, orv::imaging::ColorSpace::DisplayP3},
        {"c.png", "png", "adobergb", 16, orv::imaging::ColorSpace::AdobeRGB},
        {"d.heic", "heic", "srgb", 8, orv::imaging::ColorSpace::SRGB},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.file;
        // exportImage answers with an error only on failure, so an empty answer means written;
        // quality 0.0 is clamped rather than refused.
        ASSERT_FALSE(exportImage(gradient(60, 40), p, c.format, 0.0, c.space)) << c.file;
        orv::imaging::DecodeOptions o;
        o.color = orv::imaging::DecodeOptions::Color::AsStored;
        auto d = orv::imaging::decodeFile(p, o);
        ASSERT_TRUE(d) << c.file;
        EXPECT_EQ(d->image.width(), 60);
        EXPECT_EQ(d->bitsPerSample, c.bits) << c.file;
        // A file written without a profile is accepted only where sRGB was asked for.
        if (!d->icc.empty()) {
            auto cs = orv::imaging::recognizeIcc(d->icc);
            ASSERT_TRUE(cs) << c.file;
            EXPECT_EQ(*cs, c.cs) << c.file;
        } else {
            EXPECT_EQ(c.cs, orv::imaging::ColorSpace::SRGB) << c.file << " carries no profile";
        }
    }
    // Nothing but the four files: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

TEST(ImageWriter, FailedWriteLeavesNothingAndSaysWhy) {
    orv::test::TempHome home;
    // The parent directory does not exist, so the write must fail with ENOENT.
    auto err = exportImage(gradient(8, 8), home.root() / "missing" / "x.jpg", "jpg", 0.9, "srgb");
    ASSERT_TRUE(err);
    EXPECT_FALSE(err->message.empty());
    EXPECT_EQ(err->errnum, ENOENT);
    EXPECT_FALSE(err->diskFull());
    // The failed write must not create the missing directory either.
    EXPECT_FALSE(fs::exists(home.root() / "missing"));
}

TEST(Copyright, StampReadsBackFromJpegTiffAndPng) {
    orv::test::TempHome home;
    const std::string text = "\xC2\xA9 Prueba";
    const EmbeddedMetadata meta{text};
    for (const char* name : {"s.jpg", "s.tiff", "s.png"}) {
        const fs::path p = home.dir("c") / name;
        // The format name is the file's extension without its dot.
        ASSERT_FALSE(exportImage(gradient(30, 20), p, fs::path(name).extension().string().substr(1), 0.9, "srgb",
                                 &meta));
        EXPECT_EQ(readCopyright(p, "Iptc.Application2.Copyright"), text) << name;
        EXPECT_EQ(readCopyright(p, "Exif.Image.Copyright"), text) << name;
        EXPECT_TRUE(orv::imaging::decodeFile(p)) << name << " still decodes";
        // The written file gets mode 0644.
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0644)) << name;
    }
    // Bytes that are no image are not stamped, and left as they were.
    std::string junk = "not an image";
    // Bytes that are not an image are refused, and the string is left exactly as given.
    EXPECT_FALSE(stampCopyright(junk, text));
    EXPECT_EQ(junk, "not an image");
}

TEST(Copyright, HeifCarriesItFromTheEncoder) {
    orv::test::TempHome home;
    const fs::path p = home.dir("h") / "x.heic";
    EmbeddedMetadata meta{"\xC2\xA9 Prueba"};
    ASSERT_FALSE(exportImage(gradient(64, 64), p, "heic", 0.8, "srgb", &meta));
    heif_context* ctx = heif_context_alloc();
    ASSERT_EQ(heif_context_read_from_file(ctx, p.c_str(), nullptr).code, heif_error_Ok);
    heif_image_handle* h = nullptr;
    heif_context_get_primary_image_handle(ctx, &h);
    heif_item_id ids[4];
    // Room for four IDs, but exactly one Exif block must be present.
    int n = heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", ids, 4);
    ASSERT_EQ(n, 1);
    std::vector<std::uint8_t> exif(heif_image_handle_get_metadata_size(h, ids[0]));
    heif_image_handle_get_metadata(h, ids[0], exif.data());
    const std::string blob(exif.begin(), exif.end());
    // The Exif block is searched as raw bytes for the stamped text.
    EXPECT_NE(blob.find("Prueba"), std::string::npos);
    heif_image_handle_release(h);
    heif_context_free(ctx);
}
