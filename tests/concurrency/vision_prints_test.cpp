// Similar-photo searches racing the vision worker that rewrites prints and
// photos joining the catalog: every answer is a well-formed ordered list,
// and once the worker is done the cache holds exactly what the print files
// hold (a print read from its file never replaces a newer one written
// meanwhile). Run under ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "library/Catalog.h"
#include "library/photos/DerivedFiles.h"
#include "library/vision/VisionIndex.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/library/VisionFakes.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// A catalog loaded from an empty data folder and its vision index, tagging
// with a fake analyser; the test's pictures go in `pics`.
class VisionConcurrency : public ::testing::Test {
protected:
    // Loaded before the index is made over it.
    static std::shared_ptr<library::Catalog> loadedCatalog() {
        auto c = std::make_shared<library::Catalog>(library::CatalogOptions{.systemLog = [](const std::string&) {}});
        c->loadCatalogFromDisk();
        return c;
    }

    test::TempHome home;
    const fs::path pics = home.dir("pics");
    std::shared_ptr<library::Catalog> catalog = loadedCatalog();
    std::shared_ptr<test::FakeAnalyser> fake = std::make_shared<test::FakeAnalyser>();
    library::vision::VisionIndex index{catalog, test::taggerWith(fake)};
};

}  // namespace

TEST_F(VisionConcurrency, SearchesRacingPrintRewritesStayConsistent) {
    constexpr int kPhotos = 24;
    std::vector<std::string> paths;
    for (int i = 0; i < kPhotos; ++i) {
        const fs::path file = pics / ("p" + std::to_string(i) + ".jpg");
        test::writeJpeg(file, test::solidImage(24, 16, float(i) / kPhotos, 0.5f, 0.2f));
        catalog->store().append({{"id", "p" + std::to_string(i)}, {"path", file.string()}, {"isNegative", false}});
        paths.push_back(file.string());
    }
    index.tagPhotosSequentially(paths);
    index.waitIdle();

    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::vector<std::thread> searchers;
    for (int s = 0; s < 3; ++s)
        searchers.emplace_back([&, s] {
            for (int n = 0; !stop; ++n) {
                const std::string id = "p" + std::to_string((n + s) % kPhotos);
                auto v = json::parse(index.findSimilarPhotos(id));
                ASSERT_TRUE(v && v->is_object());
                const auto& results = v->at("results").as_array();
                double last = -1;
                for (const auto& r : results) {
                    EXPECT_NE(r.at("id").as_string(), id);
                    EXPECT_GE(r.at("d").to_number<double>(), last);
                    last = r.at("d").to_number<double>();
                }
                index.loadFeaturePrint("p" + std::to_string(n % kPhotos));
                ++answers;
            }
        });
    // The worker rewrites every print (the pictures change) while photos join.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kPhotos; i += 2)
            test::writeJpeg(paths[i], test::solidImage(24 + round, 16, 0.9f, float(round) / 3, 0.1f));
        index.tagPhotosSequentially(paths);
        catalog->store().append({{"id", "late" + std::to_string(round)}, {"path", paths[round]}});
        index.tagPhotosSequentially({paths[round]});
    }
    index.waitIdle();
    while (answers < 30) std::this_thread::yield();
    stop = true;
    for (auto& t : searchers) t.join();

    for (const auto& r : catalog->store().snapshot()) {
        const std::string id(r->at("id").as_string());
        auto onDisk = platform::readFile(library::featurePrintDir() / (id + ".fp"));
        auto cached = index.loadFeaturePrint(id);
        ASSERT_TRUE(onDisk && cached) << id;
        ASSERT_EQ(onDisk->size(), (*cached)->size() * sizeof(float)) << id;
        EXPECT_EQ(std::memcmp(onDisk->data(), (*cached)->data(), onDisk->size()), 0) << id;
    }
}

// Virtual copies made on another thread while a first launch's re-index
// sweeps away the prints of an unknown extractor: whatever the order, a copy
// of a print this run made stays on disk with its source's bytes, and no
// copy keeps a swept print's bytes.
TEST_F(VisionConcurrency, CopiesRacingTheFirstLaunchSweepKeepOnlyThisRunsPrints) {
    constexpr int kPhotos = 12;
    const std::vector<float> stale{7, 7, 7};
    const std::string staleBytes(reinterpret_cast<const char*>(stale.data()), stale.size() * sizeof(float));
    fs::create_directories(library::featurePrintDir());
    std::vector<std::string> fresh, old;
    for (int i = 0; i < kPhotos; ++i) {
        const fs::path file = pics / ("p" + std::to_string(i) + ".jpg");
        test::writeJpeg(file, test::solidImage(24, 16, float(i) / kPhotos, 0.5f, 0.2f));
        const std::string id = (i % 2 ? "old" : "new") + std::to_string(i);
        bj::object rec{{"id", id}, {"path", file.string()}, {"isNegative", false}};
        if (i % 2) {
            rec["aiV"] = 4;
            ASSERT_TRUE(platform::writeFileAtomic(library::featurePrintDir() / (id + ".fp"), staleBytes));
            old.push_back(id);
        } else {
            fresh.push_back(id);
        }
        catalog->store().append(std::move(rec));
    }
    std::vector<std::string> freshPaths;
    for (const auto& r : catalog->store().snapshot())
        if (r->at("id").as_string().starts_with("new")) freshPaths.emplace_back(r->at("path").as_string());
    index.tagPhotosSequentially(freshPaths);
    index.waitIdle();

    index.reindexAIIfNeeded();
    std::vector<std::pair<std::string, std::string>> copies;  // (source, copy)
    for (int round = 0; round < 20; ++round)
        for (const auto& from : {fresh[std::size_t(round) % fresh.size()], old[std::size_t(round) % old.size()]}) {
            const std::string to = "copy" + std::to_string(copies.size());
            index.copyPrint(from, to);
            copies.emplace_back(from, to);
        }
    index.waitIdle();

    for (const auto& [from, to] : copies) {
        const auto bytes = platform::readFile(library::featurePrintDir() / (to + ".fp"));
        if (from.starts_with("new")) {
            ASSERT_TRUE(bytes) << to;
            EXPECT_EQ(bytes, platform::readFile(library::featurePrintDir() / (from + ".fp"))) << to;
        }
        if (bytes) {
            EXPECT_NE(*bytes, staleBytes) << to << " of " << from;
        }
    }
}
