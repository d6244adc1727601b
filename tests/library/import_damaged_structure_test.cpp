// The import of files whose structure lies: a TIFF whose chained directories
// claim counts far past its end is taken in at once with its capture date,
// and a JPEG cut short and closed with an end marker is no photo.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/import/Importer.h"
#include "platform/json.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/hand_made_files.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using namespace orv::test;

namespace {

bj::object importOne(library::Importer& importer, const fs::path& file) {
    std::string replyText;
    library::ImportEvents ev;
    ev.progress = [](int, int) {};
    ev.reply = [&](std::string text) { replyText = std::move(text); };
    importer.importFiles({.paths = {file.string()}, .force = true, .modo = "pos"}, ev);
    return json::parse(replyText)->as_object();
}

// What each directory chained after the picture claims: an embedded JPEG
// whose offsets (LONGs) and lengths (of `lengthsType`) are the lists at
// `offsetsAt` and `lengthsAt`.
struct Claim {
    std::uint32_t pieces = 0, offsetsAt = 0, lengthsAt = 0;
    std::uint16_t lengthsType = kTiffLong;
};

// A 64 x 64 grey picture in the first directory, with an Exif directory
// holding its capture date; then `more` directories chained after it, each
// making `claim` (by default: an embedded JPEG of 2^32 - 1 offsets and
// lengths). `extra` places what the claims point at.
fs::path pictureWithChainedDirectories(const fs::path& dir, int more, std::optional<Claim> claim = std::nullopt,
                                       const std::function<void(HandMadeFile&)>& extra = {}) {
    constexpr std::uint16_t S = kTiffShort, L = kTiffLong;
    constexpr std::uint32_t exifAt = 200, dateAt = 240, pixelsAt = 512, chainAt = pixelsAt + 64 * 64;
    HandMadeFile f;
    f.tiffHeader(8);
    f.directory(8,
                {{256, S, 1, 64}, {257, S, 1, 64}, {258, S, 1, 8}, {259, S, 1, 1}, {262, S, 1, 1},
                 {273, L, 1, pixelsAt}, {277, S, 1, 1}, {278, S, 1, 64}, {279, L, 1, 64 * 64},
                 {0x8769, L, 1, exifAt}},
                more > 0 ? chainAt : 0);
    f.directory(exifAt, {{0x9003, kTiffAscii, 20, dateAt}});
    f.putText(dateAt, "2024:05:06 07:08:09");
    std::vector<std::uint8_t> pixels(64 * 64);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(40 + (i % 64) * 2);
    f.put(pixelsAt, pixels);
    const Claim c = claim.value_or(Claim{0xffffffffu, pixelsAt, pixelsAt + 4});
    for (int i = 0; i < more; ++i) {
        const std::uint32_t at = chainAt + 32 * std::uint32_t(i);
        f.directory(at, {{0x0201, L, c.pieces, c.offsetsAt}, {0x0202, c.lengthsType, c.pieces, c.lengthsAt}},
                    i + 1 < more ? at + 32 : 0);
    }
    if (extra) extra(f);
    return f.write(dir / "chained.tif");
}

// Little-endian numbers of `bytes` bytes each, as a TIFF list lies in the file.
std::vector<std::uint8_t> numbers(const std::vector<std::uint32_t>& values, int bytes) {
    std::vector<std::uint8_t> b;
    for (std::uint32_t v : values)
        for (int k = 0; k < bytes; ++k) b.push_back(std::uint8_t(v >> (8 * k)));
    return b;
}

}  // namespace

// Counts are bounded by the file's size: 512 directories cost no more than
// the bytes they lie in, whatever they claim.
TEST(ImportDamagedStructure, ChainedDirectoriesOfMaximalCountsAreImportedAtOnce) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path file = pictureWithChainedDirectories(home.dir("r"), 511);
    library::Importer importer(*lc.catalog, lc.engine);
    const auto started = std::chrono::steady_clock::now();
    const bj::object reply = importOne(importer, file);
    const auto took = std::chrono::steady_clock::now() - started;
    // Far above the import of a small picture on a loaded machine, far
    // below the minutes a walk to each claimed count took.
    EXPECT_LT(took, std::chrono::seconds(5));
    const auto& files = reply.at("files").as_array();
    ASSERT_EQ(files.size(), 1u) << json::write(reply).value();
    EXPECT_EQ(files[0].as_object().at("captureDate").as_string(), "2024-05-06");
}

// Each chained directory claims a preview of 16,000 one-byte pieces that
// alternate between two places 1 MiB apart: read as they lie, a call of the
// disk for each piece, eight million in all (most of a minute on a local
// disk, minutes on a share, with the watched folder waiting behind it).
// Their lengths are SHORTs, so the lists leave the bytes' budget room for
// every piece.
TEST(ImportDamagedStructure, PreviewsInScatteredPiecesAreImportedAtOnce) {
    TempHome home;
    LoadedCatalog lc;
    constexpr std::uint32_t kPieces = 16'000, offsetsAt = 1u << 20, lengthsAt = offsetsAt + 4 * kPieces,
                            pieceAt = 2u << 20, otherPieceAt = pieceAt + (1u << 20);
    const fs::path file = pictureWithChainedDirectories(
        home.dir("r"), 511, Claim{kPieces, offsetsAt, lengthsAt, kTiffShort}, [&](HandMadeFile& f) {
            std::vector<std::uint32_t> offsets(kPieces), lengths(kPieces, 1);
            for (std::uint32_t i = 0; i < kPieces; ++i) offsets[i] = i % 2 ? otherPieceAt : pieceAt;
            f.put(offsetsAt, numbers(offsets, 4));
            f.put(lengthsAt, numbers(lengths, 2));
            f.put(pieceAt, {0xff});
            f.put(otherPieceAt, {0xd8});
        });
    library::Importer importer(*lc.catalog, lc.engine);
    const auto started = std::chrono::steady_clock::now();
    const bj::object reply = importOne(importer, file);
    // Far above the import of a small picture on a loaded machine, far
    // below the most of a minute the pieces took read one by one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    const auto& files = reply.at("files").as_array();
    ASSERT_EQ(files.size(), 1u) << json::write(reply).value();
    EXPECT_EQ(files[0].as_object().at("captureDate").as_string(), "2024-05-06");
}

// One rule with the watched folder's: a picture is whole only when its
// decoder reached the end of its data, not when the file ends in an end
// marker.
TEST(ImportDamagedStructure, AJpegCutShortAndClosedIsNoPhoto) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path dir = home.dir("r");
    const std::vector<std::uint8_t> whole = readBytes(writePicture(dir, "whole", Kind::jpeg, Polarity::positive));
    library::Importer importer(*lc.catalog, lc.engine);
    for (double part : {1.0 / 3, 2.0 / 3}) {
        SCOPED_TRACE(part);
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(double(whole.size()) * part));
        cut.insert(cut.end(), {0xff, 0xd9});
        const fs::path file = dir / ("closed" + std::to_string(int(part * 3)) + ".jpg");
        writeBytes(file, cut);
        const bj::object reply = importOne(importer, file);
        EXPECT_TRUE(reply.at("files").as_array().empty()) << json::write(reply).value();
        EXPECT_EQ(json::write(reply.at("failed")).value(), "[\"" + file.filename().string() + "\"]");
    }
    EXPECT_EQ(lc.catalog->store().size(), 0u);
}
