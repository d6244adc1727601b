// Imports of one folder on several threads at once, beside another writer of
// the same files (as the ingest appends): every file ends as one photo, and
// the importers' shared state is touched under its locks only.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "library/import/Importer.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"

namespace {

using namespace orv;
using namespace orv::test;
namespace fs = std::filesystem;

TEST(ImportsAtOnce, EveryFileIsOnePhoto) {
    TempHome home;
    LoadedCatalog lc;
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i)
        paths.push_back(writePicture(home.dir("roll"), "f" + std::to_string(i), Kind::jpeg, Polarity::positive, 32, 24)
                            .string());
    library::ImporterOptions opt;
    opt.threads = 2;
    opt.systemLog = [](const std::string&) {};
    library::Importer importer(*lc.catalog, lc.engine, opt);

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { importer.importFiles(library::ImportRequest{.paths = paths, .modo = "pos"}, {}); });
    // The ingest's road: by path, as a capture of the watched folder.
    threads.emplace_back([&] {
        for (const auto& p : paths)
            lc.catalog->store().appendUnlessHeld(
                library::PhotoRecord{{"id", "ingest-" + p}, {"path", p}, {"filename", fs::path(p).filename().string()}},
                {.by = library::CatalogStore::Clash::By::path});
    });
    for (auto& t : threads) t.join();

    std::map<std::string, int> photosOf;
    for (const auto& r : lc.catalog->store().snapshot()) ++photosOf[std::string(*library::textOf(*r, "path"))];
    EXPECT_EQ(photosOf.size(), paths.size());
    for (const auto& [path, n] : photosOf) EXPECT_EQ(n, 1) << path;
}

}  // namespace
