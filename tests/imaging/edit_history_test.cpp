// A scan saved by an editor carries the editor's history in its XMP packet
// (the document ids of every file pasted in: tens of MB), a TIFF in its
// first directory, a PNG in a text chunk. Nothing a reader of the file
// takes lies there: its size, its metadata and its decode at any size give
// what they give for the same scan without it, and read none of the history
// (but a PNG's decode, which reads through the chunks before the pixels and
// keeps none of the text). Bytes are counted as the kernel counts this
// process's reads.
#include "imaging/codec/Decode.h"
#include "imaging/codec/Metadata.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/xmp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace orv::imaging;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHistoryBytes = 20u << 20;

// Bytes this process has read through read() and pread() so far.
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long v = 0;
    while (io >> key >> v)
        if (key == "rchar:") return v;
    return 0;
}

std::string picture(const std::optional<Image>& img) {
    if (!img) return "none";
    std::string out = std::to_string(img->width()) + "x" + std::to_string(img->height()) + ":";
    for (int y = 0; y < img->height(); ++y)
        out.append(reinterpret_cast<const char*>(img->pixel(0, y)), std::size_t(img->width()) * 4 * sizeof(float));
    return out;
}

struct Reader {
    const char* what;
    std::function<std::string(const fs::path&)> read;  // what it made of the file
    bool decodes;
};

const std::vector<Reader> kReaders{
    {"its size",
     [](const fs::path& f) {
         const auto s = nativeSize(f);
         return s ? std::to_string(s->width) + "x" + std::to_string(s->height) : std::string("none");
     },
     false},
    {"its metadata",
     [](const fs::path& f) {
         const auto md = readMetadata(f);
         return md ? md->captureDate.value_or("no date") + " " + std::to_string(md->orientation) : std::string("none");
     },
     false},
    {"its decode", [](const fs::path& f) { return picture(decodeImage(f)); }, true},
    {"its decode at thumbnail size",
     [](const fs::path& f) {
         DecodeOptions o;
         o.maxDim = 64;
         return picture(decodeImage(f, o));
     },
     true},
};

}  // namespace

TEST(EditHistory, TheReadersOfAScanReadNoneOfItsHistoryAndGiveWhatTheyGiveWithoutIt) {
    orv::test::TempHome home;
    const std::string history = orv::test::editHistoryXmp(kHistoryBytes);
    for (const bool png : {false, true}) {
        SCOPED_TRACE(png ? "a PNG" : "a TIFF");
        const std::string name = png ? "scan.png" : "scan.tif";
        const fs::path plain = home.dir(png ? "plain-png" : "plain-tif") / name;
        if (png) {
            orv::test::writePng(plain, orv::test::gradientImage(256, 256), 16);
        } else {
            orv::test::TiffFixture t;
            t.captureDate = "2024:05:06 07:08:09";
            t.orientation = 6;
            orv::test::writeTiff(plain, orv::test::gradientImage(256, 256), t);
        }
        const fs::path edited = home.dir(png ? "edited-png" : "edited-tif") / name;
        fs::copy_file(plain, edited);
        if (png) orv::test::addXmpToPng(edited, history);
        else orv::test::addXmpToTiff(edited, history);

        for (const Reader& r : kReaders) {
            SCOPED_TRACE(r.what);
            const std::string without = r.read(plain);
            ASSERT_NE(without, "none");
            const long long before = bytesRead();
            const std::string with = r.read(edited);
            const long long read = bytesRead() - before;
            EXPECT_TRUE(with == without) << "a different result for the scan with its history";
            if (!(png && r.decodes)) EXPECT_LT(read, (long long)(kHistoryBytes / 8)) << "bytes read: " << read;
        }
    }
}
