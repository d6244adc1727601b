// The page's actions on a photo whose disk fails a read in the middle of it:
// the preview and the export say the file cannot be read, as every reader
// says it, whatever decoder met the failure and whichever road the photo
// takes; once the disk answers, the same actions give the picture.
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/imaging/failing_reads/FailingDisk.h"
#include "tests/imaging/failing_reads/GrainyPicture.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using test::grainyPicture;

TEST(FailingReadActions, PreviewAndExportSayTheFileCannotBeRead) {
    using Make = std::function<fs::path(const fs::path& dir)>;
    // Each maker writes a 256-pixel grainy picture in one format into the given directory and
    // returns its path.
    const struct File {
        const char* name;
        Make make;
    } files[] = {
        {"16-bit TIFF", [](const fs::path& d) { return test::writeTiff(d / "scan.tif", grainyPicture(256, 256), {.rowsPerStrip = 16}); }},
        {"JPEG", [](const fs::path& d) { return test::writeJpeg(d / "scan.jpg", grainyPicture(256, 256)); }},
        {"16-bit PNG", [](const fs::path& d) { return test::writePng(d / "scan.png", grainyPicture(256, 256), 16); }},
        {"HEIC", [](const fs::path& d) { return test::writeHeic(d / "scan.heic", grainyPicture(256, 256)); }},
    };
    // Each road sets filmStock and isNegative in both requests: a positive, and negatives with the
    // generic and portra400 stocks.
    const struct Road {
        const char* name;
        const char* stock;
        bool negative;
    } roads[] = {
        {"positive", "generic", false},
        {"density negative", "generic", true},
        {"classic negative", "portra400", true},
    };
    test::PhotoCatalogFixture f;
    const fs::path exports = f.home.root() / "home" / "exports";
    fs::create_directories(exports);
    f.start();
    // Numbers each case's directory, disk1 to disk12, so every file is written fresh.
    int n = 0;
    for (const File& file : files) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(file.name) + ", " + road.name);
            const fs::path path = file.make(f.home.dir("disk" + std::to_string(++n)));
            // previewMaxDim, maxW and maxH ask for a small preview of a picture that is 256 pixels
            // square.
            const bj::object preview{{"path", path.string()}, {"filmStock", road.stock}, {"isNegative", road.negative},
                                     {"previewMaxDim", 1600}, {"maxW", 400}, {"maxH", 300}};
            const bj::object exportPhoto{{"path", path.string()}, {"filmStock", road.stock},
                                         {"isNegative", road.negative}, {"targetDir", exports.string()},
                                         {"format", "jpeg"}};
            {
                const auto size = fs::file_size(path);
                // The failing bytes run from 30% to 60% of the file; a 100000-byte file fails
                // reads that reach bytes 30000 to 59999, in its pixel data.
                test::FailingDisk disk(path, size * 3 / 10, size * 6 / 10);
                // The preview's error wraps the disk's reason in brackets, while the export gives
                // it as its own sentence; both replies set unreadable.
                EXPECT_EQ(f.send("fastPreview", preview),
                          (bj::object{{"error", "no se puede leer el original (cannot read: Input/output error)"},
                                      {"unreadable", true}}));
                EXPECT_EQ(f.send("exportPhoto", exportPhoto),
                          (bj::object{{"error", "Cannot read: Input/output error"}, {"unreadable", true}}));
                // Proves the failure was reached, rather than both actions stopping before the
                // range.
                EXPECT_GT(disk.failedReads(), 0);
            }
            // The disk is disarmed when the block ends, so the same requests must now give a
            // preview and an export.
            EXPECT_TRUE(f.send("fastPreview", preview).contains("preview"));
            EXPECT_TRUE(f.send("exportPhoto", exportPhoto).contains("exported"));
        }
    }
}

}  // namespace
