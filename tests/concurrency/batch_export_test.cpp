// Two rename-mode batches of the same photos into one folder at once: every
// photo of both gets a file of its own (names are reserved with O_EXCL).
#include "output/BatchExport.h"

#include "imaging/codec/Decode.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace orv;

TEST(BatchExportThreads, TwoBatchesIntoOneFolderWriteDistinctFiles) {
    test::TempHome home;
    const fs::path originals = home.dir("originals"), out = home.dir("out");
    constexpr int kPhotos = 6;
    output::BatchExportOptions o;
    std::vector<library::SharedRecord> records;
    for (int i = 0; i < kPhotos; ++i) {
        const fs::path p = originals / ("n" + std::to_string(i % 3) + "-" + std::to_string(i) + ".tiff");
        test::writeTiff(p, test::syntheticNegative(40, 30));
        // Three file names between six photos: collisions inside each batch too.
        records.push_back(std::make_shared<const library::PhotoRecord>(boost::json::object{
            {"id", std::to_string(i)}, {"path", p.string()}, {"filename", "n" + std::to_string(i % 3) + ".tiff"}}));
        o.photoIds.push_back(std::to_string(i));
    }
    o.look.format = "jpeg";
    o.folder = out;
    output::ExportEnvironment env;
    env.record = [&](const std::string& id) { return records.at(std::stoul(id)); };
    env.systemLog = [](const std::string&) {};
    output::BatchExportResult r1, r2;
    std::thread a([&] { r1 = output::runBatchExport(o, env); });
    std::thread b([&] { r2 = output::runBatchExport(o, env); });
    a.join();
    b.join();
    EXPECT_EQ(r1.exported + r2.exported, 2 * kPhotos);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) {
        names.insert(e.path().filename().string());
        EXPECT_TRUE(imaging::decodeImage(e.path())) << e.path();
    }
    EXPECT_EQ(names.size(), std::size_t(2 * kPhotos));
}
