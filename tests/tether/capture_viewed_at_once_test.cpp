// A capture opened in the develop view at once, while its own analysis is
// still waiting on the ingest's lane: the develop view's 1600-px render
// measures nothing of its own for the photo, so the record keeps the
// analysis an import of the file gets, exactly, grain and all. A preview's
// own measurement kept for the photo used to become the capture's analysis
// for good.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "develop/FastPreview.h"
#include "develop/PreviewFiles.h"
#include "develop/Reanalysis.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/LinearNegative.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/grainy_negative.h"
#include "tests/support/pump_until.h"
#include "tether/Ingest.h"

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace orv;

TEST(CaptureViewedAtOnce, KeepsTheAnalysisOfAnImport) {
    test::TempHome home;
    engine::ImageProcessor engine;
    auto settings = std::make_shared<tether::TetherSettings>();
    settings->stock = "generic";
    const fs::path file =
        test::writeJpeg(home.dir("capturas") / "grano.jpg", test::grainyNegative(3000, 2000), {.quality = 95});
    ASSERT_FALSE(develop::liveFilmRect(*imaging::decodeLinearNegative(file, tether::kAnalysisSide)));

    std::mutex mu;
    std::vector<bj::object> records;  // the catalog, as the bridge keeps it
    bool stored = false;
    tether::IngestServices services;
    services.engine = &engine;
    services.settings = [settings] { return std::shared_ptr<const tether::TetherSettings>(settings); };
    services.timing = {std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
    services.systemLog = [](const std::string&) {};
    services.deliver = [&](const bj::object& r) {
        std::lock_guard lk(mu);
        records.push_back(r);
        return true;
    };
    services.updateRecord = [&](const std::string& id, const bj::object& fields) {
        std::lock_guard lk(mu);
        for (auto& r : records)
            if (r.at("id").as_string() == id) {
                library::writeFields(r, fields);
                stored = true;
                return true;
            }
        return false;
    };
    std::promise<void> reached, release;
    auto released = release.get_future().share();
    services.beforeOwnAnalysis = [&reached, released] {
        reached.set_value();
        released.wait();
    };

    tether::CaptureIngest ingest(services);
    ingest.submit(file.string(), true);
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::minutes(3)), std::future_status::ready);
    ASSERT_TRUE(test::pumpUntil([&] {
        std::lock_guard lk(mu);
        return !records.empty();
    }));

    // The photographer opens the new photo in the develop view.
    develop::PreviewFileStore previas(home.dir("previas"));
    develop::FastPreviewRequest view;
    view.path = file.string();
    view.filmStock = "generic";
    view.isNegative = true;
    view.previewMaxDim = 1600;
    view.maxW = 1600;
    view.maxH = 1000;
    view.draft = false;
    ASSERT_NE(develop::renderFastPreview(engine, view, {&previas, home.dir("thumbs")}).find("\"preview\""),
              std::string::npos);

    release.set_value();
    ASSERT_TRUE(test::pumpUntil([&] {
        std::lock_guard lk(mu);
        return stored;
    }));
    ingest.waitIdle();
    engine::ImageProcessor imported;  // the same file, imported: a fresh engine measures it
    const auto own = imported.densityAnalysis(file.string(), std::nullopt);
    ASSERT_TRUE(own);
    std::lock_guard lk(mu);
    EXPECT_EQ(engine::DensityAnalysis::parse(std::string(records[0].at("densityAnalysis").as_string())), own);
    EXPECT_EQ(engine.cachedDensityAnalysis(file.string(), std::nullopt), own);
}
