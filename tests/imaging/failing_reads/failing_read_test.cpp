// A disk that fails a read in the middle of a picture (a bad sector, a share
// gone, a USB disk pulled): every reader gives none with a reason ("cannot
// read" and the disk's reason wherever the library lets it be told), writes
// nothing outside its buffers (the sanitizer build runs these too), and the
// same file reads whole again once the disk answers.
#include "imaging/Log.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "tests/imaging/failing_reads/FailingDisk.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace orv::imaging;
namespace fs = std::filesystem;

namespace {

// A picture whose strips compress to many bytes: a gradient under noise.
Image grainyPicture(int w, int h) {
    Image img = orv::test::gradientImage(w, h);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> grain(-0.2f, 0.2f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) img.pixel(x, y)[c] = std::clamp(img.pixel(x, y)[c] + grain(rng), 0.0f, 1.0f);
    return img;
}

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
        // libheif reads the file through a stream of its own, which tells a
        // failed read from a short file no more than its decoder does.
        {"HEIC, whole", heic, wholeDecode, 0.3, 0.6, "heif: "},
        {"DNG, whole", dng, wholeDecode, 0.3, 0.6},
        {"DNG, reduced while read", dng, reducedDecode, 0.3, 0.6},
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
            orv::test::FailingDisk disk(file, std::uint64_t(size * c.from), std::uint64_t(size * c.to));
            EXPECT_FALSE(c.read(file));
            EXPECT_GT(disk.failedReads(), 0);
        }
        EXPECT_NE(reasons.all().find(c.said), std::string::npos) << reasons.all();
        // The file is as it was: read whole once the disk answers again.
        EXPECT_TRUE(c.read(file));
        fs::remove_all(dir);
    }
}
