// The metadata reader hands exiv2 a file's TIFF structure read by us, never
// the file to map. What exiv2 then makes of it must be what exiv2 makes of
// the same file opened by name: a file that only starts like a TIFF, a raw
// whose header is longer than a TIFF's, a large value before the Exif
// directory, a type exiv2 does not know, counts far past the file's end. And
// it reads no pixels but a preview's, and for the facts of a file no value
// nothing takes: neither an editor's history in the XMP nor a layered scan's
// layers.
#include "imaging/codec/Exiv2Input.h"
#include "imaging/codec/Internal.h"
#include "imaging/codec/Metadata.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/hand_made_files.h"
#include "tests/support/xmp_files.h"

#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace orv::imaging;
using orv::test::HandMadeFile;
using orv::test::kTiffAscii;
using orv::test::kTiffLong;
using orv::test::kTiffUndefined;
using orv::test::TiffField;
namespace fs = std::filesystem;

namespace {

constexpr const char* kShot = "2024:05:06 07:08:09";

// The capture date exiv2 reads from the file opened by name (it maps the
// file), with readMetadata's precedence and trimming.
std::optional<std::string> exiv2CaptureDate(const fs::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it == exif.end() || it->count() == 0) continue;
        std::string v = it->toString();
        while (!v.empty() && (v.back() == '\0' || v.back() == ' ')) v.pop_back();
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

// Directories at 8, 100, 200...: each claims an embedded JPEG of 2^32 - 1
// offsets and lengths, far past the file's end; the first points to an
// Exif directory holding the capture date.
fs::path maximalCountsInChain(const fs::path& dir, int directories) {
    HandMadeFile f;
    f.tiffHeader(8);
    const std::uint32_t exifAt = 100 * std::uint32_t(directories) + 100, dateAt = exifAt + 40;
    for (int i = 0; i < directories; ++i) {
        const std::uint32_t at = 8 + 100 * std::uint32_t(i);
        std::vector<TiffField> fields{{0x0201, kTiffLong, 0xffffffffu, 40}, {0x0202, kTiffLong, 0xffffffffu, 44}};
        if (i == 0) fields.push_back({0x8769, kTiffLong, 1, exifAt});
        f.directory(at, fields, i + 1 < directories ? at + 100 : 0);
    }
    f.directory(exifAt, {{0x9003, kTiffAscii, 20, dateAt}});
    f.putText(dateAt, kShot);
    return f.write(dir / ("chain" + std::to_string(directories) + ".tif"));
}

// A file laid out as a Canon raw of the TIFF kind begins: the camera's JPEG
// (1.5 MB, old-style JPEG compression) in the first directory, with an Exif
// directory. `marked`: with the "CR", version 2, that says it is one.
fs::path canonRawStart(const fs::path& dir, bool marked) {
    constexpr std::uint16_t S = orv::test::kTiffShort;
    constexpr std::uint32_t exifAt = 200, dateAt = 240, jpegAt = 4096, jpegBytes = 1'500'000;
    HandMadeFile f;
    f.tiffHeader(16);
    if (marked) f.put(8, {'C', 'R', 2, 0});
    f.directory(16, {{256, S, 1, 1500}, {257, S, 1, 1000}, {259, S, 1, 6}, {273, kTiffLong, 1, jpegAt},
                     {279, kTiffLong, 1, jpegBytes}, {0x8769, kTiffLong, 1, exifAt}});
    f.directory(exifAt, {{0x9003, kTiffAscii, 20, dateAt}});
    f.putText(dateAt, kShot);
    return f.write(dir / (marked ? "canon.cr2" : "scan.tif"), jpegAt + jpegBytes);
}

// Little-endian numbers of `bytes` bytes each, as a TIFF list of LONGs (4)
// or SHORTs (2) lies in the file.
std::vector<std::uint8_t> numbers(const std::vector<std::uint32_t>& values, int bytes = 4) {
    std::vector<std::uint8_t> b;
    for (std::uint32_t v : values)
        for (int k = 0; k < bytes; ++k) b.push_back(std::uint8_t(v >> (8 * k)));
    return b;
}

// A first directory with its Exif directory and capture date, then 511
// directories chained after it, each claiming an embedded preview of 16,000
// one-byte pieces that alternate between two places 1 MiB apart: read one
// piece at a time, a call of the disk each, eight million in all (their
// lengths are SHORTs, so the lists leave the bytes' budget room for all).
fs::path scatteredPreviews(const fs::path& dir) {
    constexpr int kChained = 511;
    constexpr std::uint32_t kPieces = 16'000, exifAt = 100, dateAt = 140, offsetsAt = 4096,
                            lengthsAt = offsetsAt + 4 * kPieces, chainAt = lengthsAt + 2 * kPieces,
                            pieceAt = 2u << 20, otherPieceAt = pieceAt + (1u << 20);
    HandMadeFile f;
    f.tiffHeader(8);
    f.directory(8, {{0x8769, kTiffLong, 1, exifAt}}, chainAt);
    f.directory(exifAt, {{0x9003, kTiffAscii, 20, dateAt}});
    f.putText(dateAt, kShot);
    std::vector<std::uint32_t> offsets(kPieces), lengths(kPieces, 1);
    for (std::uint32_t i = 0; i < kPieces; ++i) offsets[i] = i % 2 ? otherPieceAt : pieceAt;
    f.put(offsetsAt, numbers(offsets));
    f.put(lengthsAt, numbers(lengths, 2));
    for (int i = 0; i < kChained; ++i) {
        const std::uint32_t at = chainAt + 32 * std::uint32_t(i);
        f.directory(at, {{0x0201, kTiffLong, kPieces, offsetsAt}, {0x0202, orv::test::kTiffShort, kPieces, lengthsAt}},
                    i + 1 < kChained ? at + 32 : 0);
    }
    f.put(pieceAt, {0xff});
    f.put(otherPieceAt, {0xd8});
    return f.write(dir / "scattered.tif");
}

// A first directory whose sub-directories, listed before its Exif
// directory, are 25 of 65,535 entries each: more than the directories'
// budget of bytes in all.
fs::path largeDirectoriesBeforeExif(const fs::path& dir) {
    constexpr int kLarge = 25;
    constexpr std::uint32_t kEntries = 65'535, listAt = 64, firstLargeAt = 256,
                            largeBytes = 2 + 12 * kEntries + 4, exifAt = firstLargeAt + kLarge * largeBytes,
                            dateAt = exifAt + 40;
    HandMadeFile f;
    f.tiffHeader(8);
    f.directory(8, {{0x014a, kTiffLong, kLarge, listAt}, {0x8769, kTiffLong, 1, exifAt}});
    std::vector<std::uint32_t> list;
    const std::vector<TiffField> entries(kEntries, TiffField{0xc000, orv::test::kTiffShort, 1, 7});
    for (int i = 0; i < kLarge; ++i) {
        list.push_back(firstLargeAt + std::uint32_t(i) * largeBytes);
        f.directory(list.back(), entries);
    }
    f.put(listAt, numbers(list));
    f.directory(exifAt, {{0x9003, kTiffAscii, 20, dateAt}});
    f.putText(dateAt, kShot);
    return f.write(dir / "large-directories.tif");
}

// A 256 x 256 scan with its capture date in Exif and an editor's history of
// `bytes` in its XMP.
fs::path scanWithHistory(const fs::path& dir, std::size_t bytes) {
    orv::test::TiffFixture t;
    t.captureDate = kShot;
    const fs::path file = orv::test::writeTiff(dir / "scan.tif", orv::test::gradientImage(256, 256), t);
    return orv::test::addXmpToTiff(file, orv::test::editHistoryXmp(bytes));
}

// One value of `bytes` bytes (zeros) of `tag` in the first directory, ahead
// of its Exif directory, or in the Exif directory itself; a camera's make.
fs::path oneLargeValue(const fs::path& dir, std::uint16_t tag, std::uint16_t type, std::uint32_t bytes,
                       bool inExif, const std::string& name) {
    HandMadeFile f;
    f.tiffHeader(8);
    const std::uint32_t count = type == kTiffLong ? bytes / 4 : bytes;
    const std::uint32_t valueAt = 4096, exifAt = valueAt + bytes + 64, dateAt = exifAt + 64;
    std::vector<TiffField> first{{0x010f, kTiffAscii, 6, 200}, {0x8769, kTiffLong, 1, exifAt}};
    std::vector<TiffField> exif{{0x9003, kTiffAscii, 20, dateAt}};
    (inExif ? exif : first).push_back({tag, type, count, valueAt});
    f.directory(8, first);
    f.putText(200, "Canon");
    f.directory(exifAt, exif);
    f.putText(dateAt, kShot);
    return f.write(dir / name);
}

using Make = std::function<fs::path(const fs::path& dir)>;

struct DateCase {
    const char* what;
    Make make;
};

const std::vector<DateCase> kDateCases{
    // A Canon CIFF raw starts "II" as a little-endian TIFF does, and is none.
    {"a CIFF raw", [](const fs::path& dir) { return orv::test::writeCiffRaw(dir / "canon.crw", 1715000000); }},
    // A layered scan's or a DNG's 70 MB value ahead of the Exif directory.
    {"a large value before the Exif directory",
     [](const fs::path& dir) {
         HandMadeFile f;
         f.tiffHeader(8);
         const std::uint32_t big = 70'000'000, bigAt = 256, exifAt = bigAt + big, dateAt = exifAt + 40;
         f.directory(8, {{0x010f, kTiffAscii, 7, 200}, {0x8769, kTiffLong, 1, exifAt}, {0x935c, kTiffUndefined, big, bigAt}});
         f.putText(200, "Orvane");
         f.directory(exifAt, {{0x9003, kTiffAscii, 20, dateAt}});
         f.putText(dateAt, kShot);
         return f.write(dir / "layered.tif");
     }},
    // exiv2 reads a value of a type it does not know as one byte a value.
    {"a value of an unknown type",
     [](const fs::path& dir) {
         HandMadeFile f;
         f.tiffHeader(8);
         f.directory(8, {{0x0132, kTiffAscii, 20, 100}, {0x8769, kTiffLong, 1, 200}});
         f.putText(100, "2023:01:02 03:04:05");
         f.directory(200, {{0x9003, 99, 20, 300}});
         f.putText(300, kShot);
         return f.write(dir / "unknown-type.tif");
     }},
    {"a Canon raw of the TIFF kind", [](const fs::path& dir) { return canonRawStart(dir, true); }},
    {"maximal counts in chained directories", [](const fs::path& dir) { return maximalCountsInChain(dir, 3); }},
    {"previews in pieces scattered over the file", scatteredPreviews},
    {"directories filling their budget before the Exif one", largeDirectoriesBeforeExif},
    {"a scan with an editor's history in its XMP", [](const fs::path& dir) { return scanWithHistory(dir, 2u << 20); }},
    // What exiv2 decodes as IPTC: its own tag, or an editor's image resources.
    {"a large IPTC value ahead of the Exif directory",
     [](const fs::path& dir) { return oneLargeValue(dir, 0x83bb, kTiffLong, 200'000, false, "iptc.tif"); }},
    {"large image resources ahead of the Exif directory",
     [](const fs::path& dir) { return oneLargeValue(dir, 0x8649, 1, 300'000, false, "resources.tif"); }},
    // exiv2 refuses a file whose profile's entry is empty.
    {"a large ICC profile",
     [](const fs::path& dir) { return oneLargeValue(dir, 0x8773, kTiffUndefined, 300'000, false, "profile.tif"); }},
    {"a large maker note",
     [](const fs::path& dir) { return oneLargeValue(dir, 0x927c, kTiffUndefined, 300'000, true, "makernote.tif"); }},
    {"a camera DNG",
     [](const fs::path& dir) {
         orv::test::DngFixture d;
         d.jpegPreview = true;
         d.captureDate = kShot;
         return orv::test::writeDng(dir / "camera.dng", orv::test::gradientImage(256, 192), d);
     }},
};

}  // namespace

TEST(MetadataStructure, CaptureDateIsTheOneExiv2ReadsFromTheFileByName) {
    orv::test::TempHome home;
    // Each case on its own: a failed assertion ends that case only.
    const auto check = [&](const DateCase& c) {
        const fs::path file = c.make(home.dir(c.what));
        const std::optional<std::string> byName = exiv2CaptureDate(file);
        ASSERT_TRUE(byName.has_value()) << "the fixture holds no date exiv2 reads";
        const std::optional<FileMetadata> md = readMetadata(file);
        ASSERT_TRUE(md.has_value());
        EXPECT_EQ(md->captureDate, byName);
    };
    for (const DateCase& c : kDateCases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

namespace {

// Bytes of the strips or tiles of the file's first directory.
std::uint64_t pictureBytes(const fs::path& file) {
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) throw std::runtime_error("fixture not a TIFF");
    std::uint64_t total = 0;
    const std::uint32_t n = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (std::uint32_t i = 0; i < n; ++i) total += TIFFGetStrileByteCount(t, i);
    TIFFClose(t);
    return total;
}

// Rewrites the Compression of the first directory of a little-endian TIFF.
void setCompression(const fs::path& file, std::uint16_t scheme) {
    std::vector<std::uint8_t> b = orv::test::readBytes(file);
    auto u16 = [&](std::size_t at) { return std::uint32_t(b.at(at) | b.at(at + 1) << 8); };
    const std::size_t ifd = u16(4) | std::size_t(u16(6)) << 16;
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) != 0x0103) continue;
        b.at(e + 8) = std::uint8_t(scheme);
        b.at(e + 9) = std::uint8_t(scheme >> 8);
        orv::test::writeBytes(file, b);
        return;
    }
    throw std::runtime_error("no compression tag");
}

// A scan whose JPEG strips hold about 2 MB: noise does not compress.
Image noisyPicture(int w, int h) {
    Image img(w, h);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> v(0.0f, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] = v(rng);
            p[3] = 1.0f;
        }
    return img;
}

fs::path jpegScan(const fs::path& dir, bool tiled, std::uint16_t scheme) {
    orv::test::TiffFixture f;
    f.bits = 8;
    f.jpegCompressed = true;
    f.tiled = tiled;
    f.rowsPerStrip = 16;
    f.captureDate = kShot;
    const fs::path file = orv::test::writeTiff(dir / "scan.tif", noisyPicture(1536, 1024), f);
    if (scheme != 7) setCompression(file, scheme);
    return file;
}

struct PixelCase {
    const char* what;
    Make make;
    bool read;  // a preview or a camera's JPEG, which exiv2's previews give
};

const std::vector<PixelCase> kPixelCases{
    {"a scan in JPEG strips", [](const fs::path& d) { return jpegScan(d, false, 7); }, false},
    {"a scan in JPEG tiles", [](const fs::path& d) { return jpegScan(d, true, 7); }, false},
    {"a scan in old-style JPEG strips", [](const fs::path& d) { return jpegScan(d, false, 6); }, false},
    {"a DNG's JPEG preview",
     [](const fs::path& d) {
         orv::test::DngFixture f;
         f.jpegPreview = true;
         f.captureDate = kShot;
         return orv::test::writeDng(d / "camera.dng", noisyPicture(2048, 1536), f);
     },
     true},
    {"a Canon raw's first directory, the camera's JPEG", [](const fs::path& d) { return canonRawStart(d, true); },
     true},
    {"the same directory in a file of no camera", [](const fs::path& d) { return canonRawStart(d, false); }, false},
};

// Reads the file's structure through `reader`: the capture date is in it.
void expectShotDateThrough(codec::CheckedReader& reader) {
    auto image = codec::openExiv2(reader, codec::ReadFor::previews);
    ASSERT_TRUE(image.get());
    image->readMetadata();
    const auto date = image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    ASSERT_NE(date, image->exifData().end());
    EXPECT_EQ(date->toString(), kShot);
}

}  // namespace

TEST(MetadataStructure, PixelsAreReadOnlyForPreviews) {
    orv::test::TempHome home;
    const auto check = [&](const PixelCase& c) {
        const fs::path file = c.make(home.dir(c.what));
        const std::uint64_t pixels = pictureBytes(file);
        ASSERT_GT(pixels, 600'000u) << "too small a picture to tell";
        codec::CheckedReader reader(file.string());
        ASSERT_NO_FATAL_FAILURE(expectShotDateThrough(reader));
        // The structure and a window read ahead of each part of it: a few
        // windows of 64 KiB, a small part of the picture.
        if (c.read)
            EXPECT_GE(reader.bytesFromDisk(), pixels);
        else
            EXPECT_LT(reader.bytesFromDisk(), pixels / 4);
    };
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

// Bytes alone do not bound what a file costs: a preview of small pieces
// scattered over the file costs a call of the disk for each (minutes on a
// share). The reader gives up such previews, never the capture date, and the
// whole file costs fewer calls than one of its previews has pieces.
TEST(MetadataStructure, ScatteredPiecesCostABoundedNumberOfReads) {
    orv::test::TempHome home;
    const fs::path file = scatteredPreviews(home.dir("scattered"));
    codec::CheckedReader reader(file.string());
    ASSERT_NO_FATAL_FAILURE(expectShotDateThrough(reader));
    EXPECT_LT(reader.readsFromDisk(), 16'000u);
}

namespace {

struct ReadCase {
    const char* what;
    Make make;
    // Bounds on the bytes the facts' read takes from the disk: what nothing
    // takes is left out, what exiv2 needs is read whole.
    std::uint64_t least, most;
};

const std::vector<ReadCase> kFactReadCases{
    {"an editor's history of 20 MB in the XMP", [](const fs::path& d) { return scanWithHistory(d, 20u << 20); }, 0,
     1u << 20},
    {"a layered scan's layers of 70 MB",
     [](const fs::path& d) { return oneLargeValue(d, 0x935c, kTiffUndefined, 70'000'000, false, "layers.tif"); }, 0,
     1u << 20},
    {"a DNG's JPEG preview",
     [](const fs::path& d) {
         orv::test::DngFixture f;
         f.jpegPreview = true;
         f.captureDate = kShot;
         return orv::test::writeDng(d / "camera.dng", noisyPicture(2048, 1536), f);
     },
     0, 512u << 10},
    {"a large ICC profile",
     [](const fs::path& d) { return oneLargeValue(d, 0x8773, kTiffUndefined, 3'000'000, false, "profile.tif"); },
     3'000'000, 4u << 20},
    {"a large maker note",
     [](const fs::path& d) { return oneLargeValue(d, 0x927c, kTiffUndefined, 3'000'000, true, "makernote.tif"); },
     3'000'000, 4u << 20},
};

}  // namespace

// The import, the watched folder and the other readers of a photographer's
// file take its Exif facts: the read for them leaves out what nothing
// takes, however large, and keeps what exiv2 cannot do without.
TEST(MetadataStructure, TheFactsReadLeavesOutWhatNothingTakes) {
    orv::test::TempHome home;
    const auto check = [&](const ReadCase& c) {
        const fs::path file = c.make(home.dir(c.what));
        codec::CheckedReader reader(file.string());
        auto image = codec::openExiv2(reader, codec::ReadFor::facts);
        ASSERT_TRUE(image.get());
        image->readMetadata();
        const auto date = image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        ASSERT_NE(date, image->exifData().end());
        EXPECT_EQ(date->toString(), kShot);
        EXPECT_GE(reader.bytesFromDisk(), c.least);
        EXPECT_LE(reader.bytesFromDisk(), c.most);
    };
    for (const ReadCase& c : kFactReadCases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

// exiv2 decodes an XMP packet it is given, which for an editor's history
// of tens of MB takes minutes and GBs. The facts never need one; the
// previews' read, which may find a thumbnail in it, takes one of a
// thumbnail's size.
TEST(MetadataStructure, AnXmpPacketIsDecodedOnlyForAPreviewItMayHold) {
    orv::test::TempHome home;
    struct Case {
        bool png;
        std::size_t packet;
        codec::ReadFor what;
        bool decoded;
    };
    const std::vector<Case> cases{
        {false, 4u << 10, codec::ReadFor::facts, false},
        {false, 4u << 10, codec::ReadFor::previews, true},
        {false, 2u << 20, codec::ReadFor::facts, false},
        {false, 2u << 20, codec::ReadFor::previews, false},
        // A PNG's packet lies in a text chunk.
        {true, 4u << 10, codec::ReadFor::facts, false},
        {true, 4u << 10, codec::ReadFor::previews, true},
        {true, 2u << 20, codec::ReadFor::facts, false},
    };
    for (const Case& c : cases) {
        const bool previews = c.what == codec::ReadFor::previews;
        const std::string name = std::string(c.png ? "png " : "tiff ") + std::to_string(c.packet) + (previews ? " p" : " f");
        SCOPED_TRACE(name);
        fs::path file;
        if (c.png) {
            file = orv::test::writePng(home.dir(name) / "scan.png", orv::test::gradientImage(256, 256), 8);
            orv::test::addXmpToPng(file, orv::test::editHistoryXmp(c.packet));
        } else {
            file = scanWithHistory(home.dir(name), c.packet);
        }
        codec::CheckedReader reader(file.string());
        auto image = codec::openExiv2(reader, c.what);
        ASSERT_TRUE(image.get());
        image->readMetadata();
        EXPECT_EQ(!image->xmpData().empty(), c.decoded);
        if (c.packet > (1u << 20)) EXPECT_LT(reader.bytesFromDisk(), std::uint64_t(c.packet) / 4);
        if (!c.png)
            EXPECT_NE(image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal")), image->exifData().end());
    }
}
