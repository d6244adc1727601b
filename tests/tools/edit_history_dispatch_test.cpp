// A scan saved by an editor carries the editor's history in its XMP packet
// (tens of MB of document ids; a TIFF's or a PNG's): nothing the program
// takes from a file lies there, so the import and a drop take the Exif
// capture date, the watched folder its photo, and none of them decodes the
// packet. The probe preloaded into orv-dispatch
// (tests/support/xmp_setup/XmpDecodeProbe) writes down every packet exiv2
// decodes; a small JPEG's packet in the drop shows that it hears them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"
#include "tests/support/TreePaths.h"
#include "tests/support/fixtures.h"
#include "tests/support/xmp_files.h"
#include "tests/support/xmp_setup/XmpDecodeProbe.h"
#include "tests/tools/WatchedFolderDispatch.h"

namespace {

using namespace orv;
using namespace orv::test::watched;
namespace fs = std::filesystem;

// What orv-dispatch preloads: the probe, after AddressSanitizer's runtime in
// a build with it (that runtime must be the first library a process loads).
std::string preloadList() {
    std::string list;
#if defined(__SANITIZE_ADDRESS__)
    Dl_info info{};
    if (void* asan = ::dlsym(RTLD_DEFAULT, "__asan_init"); asan && ::dladdr(asan, &info) && info.dli_fname)
        list = std::string(info.dli_fname) + ":";
#endif
    return list + test::inBuildTree(ORV_XMP_DECODE_PROBE_LIBRARY);
}

constexpr const char* kShot = "2024:05:06 07:08:09";
// The packet also holds a creation date of its own, which is not the photo's.
constexpr const char* kShotDay = "2024-05-06";
constexpr std::size_t kHistoryBytes = 4u << 20;

// A 256 x 256 scan with its capture date in Exif and an editor's history of
// kHistoryBytes in its XMP.
fs::path scanWithHistory(const fs::path& path) {
    test::TiffFixture t;
    t.captureDate = kShot;
    test::writeTiff(path, test::gradientImage(256, 256), t);
    return test::addXmpToTiff(path, test::editHistoryXmp(kHistoryBytes));
}

std::string captureDateOf(const bj::value& record) {
    const bj::value* d = record.as_object().if_contains("captureDate");
    return d && d->is_string() ? std::string(d->as_string()) : std::string();
}

}  // namespace

TEST(EditHistoryDispatch, AScansEditHistoryIsNeverDecodedByTheImportADropOrTheWatchedFolder) {
    test::TempHome home;
    const fs::path picked = scanWithHistory(home.dir("picked") / "picked.tif");
    const fs::path dropped = home.dir("dropped");
    scanWithHistory(dropped / "dropped.tif");
    test::addXmpToPng(test::writePng(dropped / "dropped.png", test::gradientImage(256, 256)),
                      test::editHistoryXmp(kHistoryBytes));
    test::writeJpegWithXmp(dropped / "camera.jpg", 1);
    const fs::path watched = home.dir("watched");
    const fs::path arriving = scanWithHistory(home.dir("elsewhere") / "arriving.tif");

    const fs::path report = home.root() / "xmp-decoded.txt";
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    ::setenv("ORV_TEST_PANEL_ANSWER", picked.c_str(), 1);
    ::setenv("LD_PRELOAD", preloadList().c_str(), 1);
    ::setenv(test::kXmpDecodeReportVariable, report.c_str(), 1);
    test::Dispatch d;
    ::unsetenv("LD_PRELOAD");
    ::unsetenv(test::kXmpDecodeReportVariable);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    std::vector<bj::object> calls;

    d.send(test::dispatchMessage("i", "importPhotos", {{"modo", "pos"}}));
    const auto imported = reply(d, "i", calls);
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->at("files").as_array().size(), 1u) << *json::write(*imported);
    EXPECT_EQ(captureDateOf(imported->at("files").as_array()[0]), kShotDay);

    d.send(test::dispatchMessage("d", "importDroppedPaths", {{"paths", bj::array{bj::string(dropped.string())}}, {"modo", "pos"}}));
    const auto drop = reply(d, "d", calls);
    ASSERT_TRUE(drop);
    ASSERT_EQ(drop->at("files").as_array().size(), 3u) << *json::write(*drop);
    for (const auto& r : drop->at("files").as_array())
        if (r.at("filename").as_string() == "dropped.tif") EXPECT_EQ(captureDateOf(r), kShotDay);

    watch(d, watched, calls);
    fs::rename(arriving, watched / "arriving.tif");
    // A guard against a lost photo, not a measure of speed.
    for (int i = 0; i < 240 && callsNamed(calls, "_tetherNewPhoto").empty() &&
                    callsNamed(calls, "_tetherIngestFailed").empty();
         ++i)
        collect(d, 500ms, calls);
    const auto photos = callsNamed(calls, "_tetherNewPhoto");
    ASSERT_EQ(photos.size(), 1u) << "failures: " << callsNamed(calls, "_tetherIngestFailed").size();
    EXPECT_EQ(photos[0].at("filename").as_string(), "arriving.tif");

    d.send(test::dispatchMessage("x", "tetherStop"));
    ASSERT_TRUE(reply(d, "x", calls));
    d.closeInput();
    EXPECT_EQ(d.waitExit(120s), std::optional<int>(0));

    const auto decoded = test::xmpPacketsDecoded(report);
    ASSERT_FALSE(decoded.empty()) << "the probe heard not even the JPEG's packet";
    for (const std::uint64_t bytes : decoded) EXPECT_LT(bytes, kHistoryBytes / 2) << "an edit history was decoded";
}
