// A reviewer's run of orv-dispatch: photos imported, then exported as a
// numbered roll and copied as originals into the folder the panel answers.
#include "DispatchRun.h"
#include "PhotoCatalogFixture.h"

#include "platform/files.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using test::msg;
using test::PhotoCatalogFixture;
using test::runDispatch;

// Imports two PNGs, then exports them twice: once with no panel answer and once with out as the
// answer. It checks the replies, the file names and the copied bytes.
TEST(DispatchExport, BatchAndCopiesIntoThePanelsFolder) {
    test::TempHome home;
    const fs::path roll = home.dir("roll"), work = home.dir("work"), out = home.root() / "home" / "out";
    fs::create_directories(out);  // exports go inside the home folder
    bj::array paths;
    for (int i = 0; i < 2; ++i)
        paths.push_back(bj::string(test::writePng(roll / ("p" + std::to_string(i) + ".PNG"), test::gradientImage(64, 48)).string()));
    auto imported = runDispatch({msg("i", "importForcePaths", {{"paths", paths}, {"modo", "pos"}})}, work);
    ASSERT_EQ(imported.replies["i"].at("files").as_array().size(), 2u) << imported.output;
    bj::array ids;
    // The photo ids come from the catalog file the import saved, in their stored order.
    const auto catalog = json::parse(*platform::readFile(PhotoCatalogFixture::dataDir() / "catalog.json"));
    ASSERT_TRUE(catalog);
    for (const auto& p : catalog->at("photos").as_array()) ids.push_back(p.at("id"));

    // No folder is passed to runDispatch, so the panel is dismissed and the batch answers only
    // cancelled.
    auto dismissed = runDispatch({msg("b", "exportBatch", {{"photoIds", ids}})}, work);
    EXPECT_EQ(*json::write(dismissed.replies["b"]), std::string(R"({"cancelled":true})"));

    // Here out is the panel's answer. The custom name mode with prefix Roll numbers the files in
    // three digits from 001.
    auto run = runDispatch({msg("b", "exportBatch", {{"photoIds", ids}, {"nameMode", "custom"}, {"namePrefix", "Roll"}}),
                            msg("r", "exportRaw", {{"photoIds", ids}})},
                           work, out.string());
    EXPECT_EQ(*json::write(run.replies["b"]), *json::write(bj::object{{"exported", 2}, {"failed", 0}, {"skipped", 0},
                                                                       {"protected", 0}, {"total", 2}, {"error", ""},
                                                                       {"folder", out.string()}}));
    EXPECT_EQ(*json::write(run.replies["r"]),
              *json::write(bj::object{{"exported", 2}, {"fallidos", 0}, {"total", 2}, {"folder", out.string()}}));
    // The two numbered exports plus the two originals copied under their own names.
    for (const char* name : {"Roll-001.jpg", "Roll-002.jpg", "p0.PNG", "p1.PNG"}) EXPECT_TRUE(fs::exists(out / name)) << name;
    // The raw copy must be byte-for-byte the source file.
    EXPECT_EQ(test::readBytes(out / "p0.PNG"), test::readBytes(roll / "p0.PNG"));
    // Progress calls must appear in the process's output.
    EXPECT_NE(run.output.find("_orvExportProgress"), std::string::npos);
}
