// A disk that fails a read in the middle of a picture (a bad sector, a share
// gone, a USB disk pulled): every reader gives none with a reason ("cannot
// read" and the disk's reason wherever the library lets it be told), writes
// nothing outside its buffers (the sanitizer build runs these too), and the
// same file reads whole again once the disk answers. The metadata reader
// too, and with it the import and the watched folder, which keep the rest.
#include "imaging/Log.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/codec/Metadata.h"
#include "library/import/Importer.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/imaging/failing_reads/FailingDisk.h"
#include "tests/imaging/failing_reads/GrainyPicture.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tether/Ingest.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace orv::imaging;
namespace fs = std::filesystem;
using orv::test::grainyPicture;

namespace {

struct Reasons {
    std::mutex m;
    std::vector<std::string> said;
    Reasons() {
        setLogSink([this](std::string_view s) {
            std::lock_guard l(m);
            said.emplace_back(s);
        });
    }
    ~Reasons() { setLogSink({}); }
    std::string all() {
        std::lock_guard l(m);
        std::string out;
        for (const auto& s : said) out += s + "\n";
        return out;
    }
};

// One way a picture is read; true when it gave a picture.
using Read = std::function<bool(const fs::path&)>;

const Read wholeDecode = [](const fs::path& p) { return decodeFile(p).has_value(); };
const Read reducedDecode = [](const fs::path& p) {
    DecodeOptions o;
    o.maxDim = 64;  // a quarter of the side or less: reduced while reading
    return decodeFile(p, o).has_value();
};
const Read exactBands = [](const fs::path& p) { return decodeLinearNegativeInBands(p, 200).has_value(); };
const Read sampledBands = [](const fs::path& p) {
    return decodeLinearNegativeSamples(p, 200, [](Size) { return 3; }).has_value();
};

constexpr const char* kShot = "2024:05:06 07:08:09";

// The metadata read as before the disk failed: true only when the capture
// date written into the file comes back.
const Read metadata = [](const fs::path& p) {
    const auto md = readMetadata(p);
    return md && md->dateTimeOriginal == std::string(kShot);
};

// Where a TIFF-structured file keeps its parts, read the way its format
// describes them (what a bad sector inside one of them hits).
class TiffParts {
public:
    explicit TiffParts(const fs::path& file) : b_(orv::test::readBytes(file)) { le_ = b_.at(0) == 'I'; }
    std::uint64_t firstDirectory() const { return u32(4); }
    // The value (or the first value) of `tag` in the directory at `at`.
    std::uint64_t value(std::uint64_t at, std::uint16_t tag) const {
        for (std::uint32_t i = 0, n = u16(at); i < n; ++i) {
            const std::uint64_t e = at + 2 + 12 * std::uint64_t(i);
            if (u16(e) != tag) continue;
            return u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
        }
        throw std::runtime_error("no tag " + std::to_string(tag));
    }
    std::uint64_t directoryEnd(std::uint64_t at) const { return at + 2 + 12 * std::uint64_t(u16(at)) + 4; }

private:
    std::uint32_t u16(std::uint64_t at) const {
        return le_ ? b_.at(at) | b_.at(at + 1) << 8 : b_.at(at) << 8 | b_.at(at + 1);
    }
    std::uint32_t u32(std::uint64_t at) const {
        return le_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }
    std::vector<std::uint8_t> b_;
    bool le_ = true;
};

using Bytes = std::pair<std::uint64_t, std::uint64_t>;
// The middle of a camera's JPEG preview, which only a reader of previews
// reads.
const auto inPreview = [](const fs::path& f) -> Bytes {
    const TiffParts t(f);
    const std::uint64_t ifd0 = t.firstDirectory();
    const std::uint64_t at = t.value(ifd0, 0x0111), n = t.value(ifd0, 0x0117);
    return {at + n / 4, at + n / 2};
};
// The Exif directory itself, which no reader of a scan's pixels reads.
const auto exifDirectory = [](const fs::path& f) -> Bytes {
    const TiffParts t(f);
    const std::uint64_t exif = t.value(t.firstDirectory(), 0x8769);
    return {exif, t.directoryEnd(exif)};
};

using Make = std::function<fs::path(const fs::path& dir)>;

Make tiff16(bool tiled) {
    return [tiled](const fs::path& dir) {
        orv::test::TiffFixture f;
        f.bits = 16;
        f.tiled = tiled;
        f.rowsPerStrip = 16;
        return orv::test::writeTiff(dir / (tiled ? "tiles.tif" : "strips.tif"), grainyPicture(256, 256), f);
    };
}
const Make png16 = [](const fs::path& dir) { return orv::test::writePng(dir / "scan.png", grainyPicture(256, 256), 16); };
const Make jpeg = [](const fs::path& dir) { return orv::test::writeJpeg(dir / "scan.jpg", grainyPicture(256, 256)); };
const Make heic = [](const fs::path& dir) { return orv::test::writeHeic(dir / "scan.heic", grainyPicture(256, 256)); };
const Make dng = [](const fs::path& dir) { return orv::test::writeDng(dir / "frame.dng", grainyPicture(256, 256)); };
const Make cameraDng = [](const fs::path& dir) {
    orv::test::DngFixture f;
    f.jpegPreview = true;
    f.captureDate = kShot;
    return orv::test::writeDng(dir / "camera.dng", grainyPicture(512, 512), f);
};
const Make datedTiff = [](const fs::path& dir) {
    orv::test::TiffFixture f;
    f.captureDate = kShot;
    return orv::test::writeTiff(dir / "dated.tif", grainyPicture(256, 256), f);
};

struct Case {
    const char* name;
    Make make;
    Read read;
    // The bytes that fail, as fractions of the file: the fixtures write the
    // pixels first and TIFF's directory last, so the middle is pixel data
    // and the end is the directory.
    double from, to;
    // What the reason says.
    const char* said = "cannot read: Input/output error";
    // The bytes that fail when the fractions cannot name them.
    std::function<Bytes(const fs::path&)> where = {};
};

}  // namespace

TEST(FailingRead, EveryReaderSaysItCannotReadAndLosesNothing) {
    const Case cases[] = {
        {"deflated 16-bit strips, whole", tiff16(false), wholeDecode, 0.3, 0.6},
        {"deflated 16-bit strips, reduced while read", tiff16(false), reducedDecode, 0.3, 0.6},
        {"deflated 16-bit strips, exact size in bands", tiff16(false), exactBands, 0.3, 0.6},
        {"deflated 16-bit strips, sampled in bands", tiff16(false), sampledBands, 0.3, 0.6},
        {"deflated 16-bit strips, to the end of the file", tiff16(false), wholeDecode, 0.3, 1.0},
        {"deflated 16-bit tiles, whole", tiff16(true), wholeDecode, 0.3, 0.6},
        {"deflated 16-bit tiles, reduced while read", tiff16(true), reducedDecode, 0.3, 0.6},
        {"16-bit PNG, whole", png16, wholeDecode, 0.3, 0.6},
        {"16-bit PNG, reduced while read", png16, reducedDecode, 0.3, 0.6},
        {"JPEG, whole", jpeg, wholeDecode, 0.3, 0.6},
        {"JPEG, reduced while read", jpeg, reducedDecode, 0.3, 0.6},
        {"HEIC, whole", heic, wholeDecode, 0.3, 0.6},
        {"HEIC, reduced while read", heic, reducedDecode, 0.3, 0.6},
        {"DNG, whole", dng, wholeDecode, 0.3, 0.6},
        {"DNG, reduced while read", dng, reducedDecode, 0.3, 0.6},
        // exiv2 is given every TIFF-based file's structure whole: a block
        // of it fails its read, never the program.
        {"metadata of a camera DNG whose Exif directory fails", cameraDng, metadata, 0, 0,
         "cannot read: Input/output error", exifDirectory},
        {"metadata of a TIFF whose Exif directory fails", datedTiff, metadata, 0, 0,
         "cannot read: Input/output error", exifDirectory},
        {"metadata of a TIFF whose first block fails", datedTiff, metadata, 0, 0,
         "cannot read: Input/output error", [](const fs::path&) { return Bytes{0, 4096}; }},
    };
    orv::test::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = home.dir("disk");
        const fs::path file = c.make(dir);
        const auto size = double(fs::file_size(file));
        ASSERT_TRUE(c.read(file)) << "the file reads before the disk fails";
        Reasons reasons;
        {
            const Bytes fail = c.where ? c.where(file) : Bytes{std::uint64_t(size * c.from), std::uint64_t(size * c.to)};
            orv::test::FailingDisk disk(file, fail.first, fail.second);
            EXPECT_FALSE(c.read(file));
            EXPECT_GT(disk.failedReads(), 0);
        }
        EXPECT_NE(reasons.all().find(c.said), std::string::npos) << reasons.all();
        // The file is as it was: read whole once the disk answers again.
        EXPECT_TRUE(c.read(file));
        fs::remove_all(dir);
    }
}

// What no metadata needs is never read for it: a scan's pixels, a raw
// mosaic and a camera's preview may lie on a failing disk, or be a
// gigabyte, and the metadata reads as ever without a read of them.
TEST(FailingRead, MetadataIsReadWithoutThePictureItDescribes) {
    // The one strip of a directory.
    const auto strip = [](const fs::path& f, std::uint64_t directory) -> Bytes {
        const TiffParts t(f);
        const std::uint64_t at = t.value(directory, 0x0111);
        return {at, at + t.value(directory, 0x0117)};
    };
    const struct {
        const char* name;
        Make make;
        std::function<Bytes(const fs::path&)> picture;
    } rows[] = {
        {"a scan's pixels",
         [](const fs::path& dir) {
             orv::test::TiffFixture f;
             f.captureDate = kShot;
             f.rowsPerStrip = 256;
             return orv::test::writeTiff(dir / "scan.tif", grainyPicture(256, 256), f);
         },
         [&](const fs::path& f) { return strip(f, TiffParts(f).firstDirectory()); }},
        {"a camera file's raw mosaic", cameraDng,
         [&](const fs::path& f) {
             const TiffParts t(f);
             return strip(f, t.value(t.firstDirectory(), 0x014a));
         }},
        {"a camera file's JPEG preview",
         [](const fs::path& dir) {
             orv::test::DngFixture f;
             f.jpegPreview = true;
             f.captureDate = kShot;
             return orv::test::writeDng(dir / "camera.dng", grainyPicture(1536, 1024), f);
         },
         [&](const fs::path& f) { return strip(f, TiffParts(f).firstDirectory()); }},
    };
    orv::test::TempHome home;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path dir = home.dir("disk");
        const fs::path file = row.make(dir);
        const Bytes picture = row.picture(file);
        ASSERT_GT(picture.second - picture.first, 100000u);
        orv::test::FailingDisk disk(file, picture.first, picture.second);
        EXPECT_TRUE(metadata(file));
        EXPECT_EQ(disk.failedReads(), 0);
        fs::remove_all(dir);
    }
}

namespace {

struct ImportReply {
    std::string text;
    boost::json::object object() const { return orv::json::parse(text)->as_object(); }
};

std::vector<std::string> namesIn(const boost::json::array& a, const char* key = nullptr) {
    std::vector<std::string> names;
    for (const auto& v : a) names.emplace_back(key ? v.at(key).as_string() : v.as_string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A folder of good scans with one whose Exif directory sits on a bad sector
// (no decode of its pixels reads it): that file is refused and said, every
// other photo is imported and on disk for the next start.
TEST(FailingRead, AnImportKeepsEveryPhotoButTheOneWhoseMetadataFails) {
    orv::test::TempHome home;
    orv::test::LoadedCatalog lc;
    orv::test::LogLines log;
    Reasons reasons;
    const fs::path dir = home.dir("old disk");
    std::vector<std::string> paths, good;
    for (int i = 0; i < 12; ++i) {
        orv::test::TiffFixture f;
        f.bits = 8;
        f.captureDate = kShot;
        paths.push_back(orv::test::writeTiff(dir / ("scan" + std::to_string(10 + i) + ".tif"), grainyPicture(96, 64), f));
        good.push_back(fs::path(paths.back()).filename());
    }
    const fs::path bad = datedTiff(dir);
    paths.insert(paths.begin() + 5, bad.string());

    orv::library::Importer importer(*lc.catalog, lc.engine, {.systemLog = log.sink()});
    ImportReply reply;
    {
        const Bytes fail = exifDirectory(bad);
        orv::test::FailingDisk disk(bad, fail.first, fail.second);
        orv::library::ImportEvents events;
        events.reply = [&](std::string text) { reply.text = std::move(text); };
        importer.importFiles({.paths = paths, .force = true}, events);
        EXPECT_GT(disk.failedReads(), 0);
    }
    const auto body = reply.object();
    EXPECT_EQ(namesIn(body.at("files").as_array(), "filename"), good);
    EXPECT_EQ(namesIn(body.at("failed").as_array()), std::vector<std::string>{"dated.tif"});
    EXPECT_TRUE(log.has("IMPORT: no se pudo importar dated.tif (no se pudo leer)"));
    EXPECT_NE(reasons.all().find("metadata: " + bad.string() + ": cannot read: Input/output error"), std::string::npos)
        << reasons.all();
    for (const auto& r : body.at("files").as_array()) EXPECT_EQ(r.at("captureDate").as_string(), "2024-05-06");
    // What the next start reads: the twelve photos, and no thumbnail of the
    // refused one.
    const auto onDisk = orv::test::idsOfCatalogText(orv::test::fileText(orv::platform::dataDir() / "catalog.json"));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->size(), good.size());
    std::size_t thumbnails = 0;
    for (const auto& e : fs::directory_iterator(orv::library::thumbnailDir())) thumbnails += e.is_regular_file();
    EXPECT_EQ(thumbnails, good.size());

    // Once the disk answers, the same file imports with its own date.
    ImportReply again;
    orv::library::ImportEvents events;
    events.reply = [&](std::string text) { again.text = std::move(text); };
    importer.importFiles({.paths = {bad.string()}, .force = true}, events);
    const auto files = again.object().at("files").as_array();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].at("captureDate").as_string(), "2024-05-06");
}

// What the photographer is told of a capture that gives no photo: what
// happened, in the words of the decoder its kind calls for, and nothing
// untrue beside it in the log.
TEST(FailingRead, TheWatchedFolderSaysWhatHappenedToAFile) {
    using Where = std::function<std::optional<Bytes>(const fs::path&)>;
    const Where nowhere = [](const fs::path&) { return std::optional<Bytes>(); };
    const Where firstBlock = [](const fs::path&) { return std::optional<Bytes>(Bytes{0, 4096}); };
    const auto garbage = [](const char* name) {
        return [name](const fs::path& dir) {
            std::vector<std::uint8_t> bytes(64 * 1024);
            std::mt19937 rng(11);
            for (auto& b : bytes) b = std::uint8_t(rng() & 0x7f);  // never a signature
            orv::test::writeBytes(dir / name, bytes);
            return dir / name;
        };
    };
    // Its directories whole, cut inside its preview: every read succeeds.
    const Make cutDng = [](const fs::path& dir) {
        const fs::path whole = cameraDng(dir);
        auto bytes = orv::test::readBytes(whole);
        bytes.resize(inPreview(whole).first);
        orv::test::writeBytes(dir / "cut.dng", bytes);
        return dir / "cut.dng";
    };
    struct Row {
        const char* name;
        Make make;
        Where fail;
        const char* says;   // in the reason the page shows
        const char* never;  // anywhere in the log
    };
    const Row rows[] = {
        {"a garbage .jpg", garbage("noise.jpg"), nowhere, "Not a JPEG file", "cannot read"},
        {"a garbage .jpg is not a raw file", garbage("noise.jpg"), nowhere, "Not a JPEG file", "not RAW file"},
        {"a garbage .tif", garbage("noise.tif"), nowhere, "Not a TIFF", "cannot read"},
        {"a garbage .dng", garbage("noise.dng"), nowhere, "Unsupported file format or not RAW file", "cannot read"},
        {"a DNG cut short", cutDng, nowhere, "the file ends before its data", "cannot read"},
        {"a JPEG whose first block fails", jpeg, firstBlock, "cannot read: Input/output error", "empty or unrecognised"},
        {"a DNG whose first block fails", dng, firstBlock, "cannot read: Input/output error", "empty or unrecognised"},
        {"a DNG whose raw data fails", dng,
         [](const fs::path& f) {
             const auto n = fs::file_size(f);
             return std::optional<Bytes>(Bytes{n * 3 / 10, n * 6 / 10});
         },
         "cannot read: Input/output error", "tiff"},
        {"a camera DNG whose Exif directory fails", cameraDng,
         [](const fs::path& f) { return std::optional<Bytes>(exifDirectory(f)); }, "cannot read: Input/output error",
         "Not a TIFF"},
        {"a HEIC whose picture fails", heic,
         [](const fs::path& f) {
             const auto n = fs::file_size(f);
             return std::optional<Bytes>(Bytes{n * 3 / 10, n * 6 / 10});
         },
         "cannot read: Input/output error", "empty or unrecognised"},
    };
    orv::test::TempHome home;
    orv::engine::ImageProcessor engine;
    orv::tether::IngestServices services;
    services.engine = &engine;
    services.settings = [] { return std::make_shared<const orv::tether::TetherSettings>(); };
    services.timing = {std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
    services.systemLog = [](const std::string&) {};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path dir = home.dir("watched");
        const fs::path file = row.make(dir);
        Reasons reasons;
        orv::tether::IngestResult r;
        if (const auto fail = row.fail(file)) {
            orv::test::FailingDisk disk(file, fail->first, fail->second);
            r = orv::tether::buildCaptureRecord(services, file.string(), false);
            EXPECT_GT(disk.failedReads(), 0);
            // Every reason given is the failed read: none untrue beside it.
            for (const auto& line : reasons.said) EXPECT_NE(line.find("cannot read"), std::string::npos) << line;
        } else {
            r = orv::tether::buildCaptureRecord(services, file.string(), false);
        }
        EXPECT_EQ(r.outcome, orv::tether::IngestOutcome::failed);
        EXPECT_NE(r.reason.find(row.says), std::string::npos) << r.reason;
        EXPECT_EQ(r.reason.find(row.never), std::string::npos) << r.reason;
        EXPECT_EQ(reasons.all().find(row.never), std::string::npos) << reasons.all();
        for (const auto& e : fs::directory_iterator(orv::library::thumbnailDir()))
            ADD_FAILURE() << "left behind: " << e.path();
        fs::remove_all(dir);
    }
}
