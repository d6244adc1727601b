// Photo operations at scale, each next to a baseline of the same run:
//  - relinking 20,000 missing originals against a generated tree of 100,000
//    files, beside a plain recursive walk of that tree followed by a header
//    read of the 20,000 candidates one after another (goal: at most 0.5x);
//  - updatePhotoMeta, duplicatePhoto and a 100-id deletePhotos on a
//    100,000-photo catalog beside the same on a 100-photo catalog (goal: at
//    most 3x: indexes, never a scan per id).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

#include "bench/ratio_reporter.h"
#include "imaging/codec/Metadata.h"
#include "library/Catalog.h"
#include "library/CatalogFile.h"
#include "library/photos/PhotoOps.h"
#include "library/photos/Relink.h"
#include "platform/files.h"
#include "tests/library/CatalogFixture.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr std::size_t kTreeFiles = 100000, kMissing = 20000, kPerFolder = 100;

struct RelinkTree {
    test::TempHome home;
    fs::path root, data;
    std::vector<std::string> candidates;
    RelinkTree() {
        root = home.dir("tree");
        data = home.dir("data");
        // One 64x48 JPEG is encoded once and its bytes are copied into every candidate, so each
        // candidate has a readable header; the other files are created empty.
        const fs::path jpeg = test::writeJpeg(home.dir("src") / "one.jpg", test::gradientImage(64, 48));
        const std::string bytes = *platform::readFile(jpeg);
        std::vector<library::PhotoRecord> records;
        for (std::size_t i = 0; i < kTreeFiles; ++i) {
            const fs::path folder = root / ("roll" + std::to_string(i / kPerFolder));
            // The folder is created on the first file of each group of 100 (i = 0, 100, 200, ...),
            // so it exists before fopen writes into it. The tree ends up as 1,000 roll folders,
            // each holding 20 candidates, since kTreeFiles / kMissing is 5.
            if (i % kPerFolder == 0) fs::create_directories(folder);
            // Every fifth file is the new home of a missing original; the rest are other files.
            const bool candidate = i % (kTreeFiles / kMissing) == 0;
            const std::string name = (candidate ? "IMG_" : "other_") + std::to_string(i) + ".jpg";
            FILE* f = std::fopen((folder / name).c_str(), "wb");
            if (candidate) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            if (!candidate) continue;
            candidates.push_back((folder / name).string());
            // Each record takes the fixture id of its tree index, an old path under /media/gone
            // with the same roll folder and file name as its candidate, and the width and height
            // of the JPEG written above.
            records.push_back(bj::object{{"id", test::fixtureId(i)},
                                         {"path", "/media/gone/roll" + std::to_string(i / kPerFolder) + "/" + name},
                                         {"filename", name}, {"width", 64}, {"height", 48}});
        }
        // The catalog is written once here. Relink puts this file back after each iteration.
        platform::writeFileAtomic(data / "catalog.json", library::serializeRecords(records));
    }
};

// The function-local static builds the 100,000-file tree only on first use, by whichever relink
// benchmark runs first. All three relink benchmarks then share it, and its TempHome lives until
// the program exits.
RelinkTree& tree() {
    static RelinkTree t;
    return t;
}

// Counting regular files forces a full recursive walk, and the candidates are then sized one after
// another. Passing the sum to DoNotOptimize keeps either loop from being dropped.
void RelinkBaselineWalkAndHeaders(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(tree().root))
            if (e.is_regular_file()) ++files;
        std::size_t sized = 0;
        for (const auto& c : tree().candidates) sized += imaging::nativeSize(c).has_value();
        benchmark::DoNotOptimize(files + sized);
    }
}
// Three fixed iterations on wall-clock time, because each pass walks 100,000 files.
BENCHMARK(RelinkBaselineWalkAndHeaders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The name index alone: the share of the relinking spent walking the tree.
void RelinkNameIndex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(library::indexFileNames(tree().root).size());
}
BENCHMARK(RelinkNameIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Relink(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Building and loading the catalog is paused out of timing, so only the reconectar call is
        // measured.
        auto catalog = std::make_unique<library::Catalog>(library::CatalogOptions{
            .dataDir = tree().data, .systemLog = [](const std::string&) {}, .saveDelayMs = 600000});
        catalog->loadCatalogFromDisk();
        state.ResumeTiming();
        auto reply = library::reconectar(*catalog, tree().root);
        state.PauseTiming();
        // The reply's "reconectadas" count must equal kMissing (20,000). Any other count marks the
        // run as an error instead of reporting a time.
        if (reply.at("reconectadas").as_int64() != std::int64_t(kMissing)) state.SkipWithError("not every original relinked");
        catalog.reset();  // writes the relinked catalog; put the missing one back
        // Restoring catalog.json from the file named by kRelinkBackupName means the next iteration
        // loads the same 20,000 unlinked records, not an already relinked catalog.
        platform::writeFileAtomic(tree().data / "catalog.json", *platform::readFile(tree().data / library::kRelinkBackupName));
        state.ResumeTiming();
    }
}
BENCHMARK(Relink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- operations on a small and a large catalog ------------------------------

struct Catalogs {
    test::TempHome home;
    // Catalogs are created lazily, one per size, and kept for the whole run. The 100,000-record
    // catalog is therefore built and loaded once and shared by all three operation benchmarks.
    std::map<std::size_t, std::unique_ptr<library::Catalog>> bySize;
    // On the first request for n, n fixture records are written to catalog.json in their own
    // directory, and a catalog is constructed and loaded from that file.
    library::Catalog& of(std::size_t n) {
        auto& c = bySize[n];
        if (!c) {
            const fs::path dir = home.dir("c" + std::to_string(n));
            std::vector<library::PhotoRecord> records;
            for (std::size_t i = 0; i < n; ++i) records.push_back(test::fixtureRecord(i));
            platform::writeFileAtomic(dir / "catalog.json", library::serializeRecords(records));
            c = std::make_unique<library::Catalog>(
                library::CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}, .saveDelayMs = 600000});
            c->loadCatalogFromDisk();
        }
        return *c;
    }
};

Catalogs& catalogs() {
    static Catalogs c;
    return c;
}

void UpdatePhotoMeta(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    auto& c = catalogs().of(n);
    // The target is the record at index n/2 (50 of 100, 50,000 of 100,000), so a record near the
    // front does not favour an in-order scan.
    const std::string id = test::fixtureId(n / 2);
    int k = 0;
    // ++k % 6 cycles the rating through 1, 2, 3, 4, 5, 0, so consecutive calls always change the
    // value.
    for (auto _ : state) benchmark::DoNotOptimize(library::updatePhotoMeta(c, id, "rating", std::to_string(++k % 6)));
}
BENCHMARK(UpdatePhotoMeta)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void DuplicatePhoto(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    auto& c = catalogs().of(n);
    const std::string id = test::fixtureId(n / 2);
    std::vector<std::string> made;
    for (auto _ : state) {
        auto r = library::duplicatePhoto(c, id);
        state.PauseTiming();
        // This bookkeeping is paused out of timing. Copies are deleted in batches of 64, so a
        // timed duplicatePhoto call sees at most n + 63 records.
        made.emplace_back(r.at("id").as_string());
        if (made.size() == 64) {  // keep the catalog at its size
            library::deletePhotos(c, made, false);
            made.clear();
        }
        state.ResumeTiming();
    }
    // Removing the copies left from the last partial batch returns the shared catalog to n records
    // for later benchmarks.
    library::deletePhotos(c, made, false);
}
BENCHMARK(DuplicatePhoto)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void DeletePhotos100(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    auto& c = catalogs().of(n);
    std::vector<std::string> ids;
    std::vector<library::PhotoRecord> kept;
    // Ids are spread at index i * (n / 100). With n = 100 they are 0..99, the whole catalog; with
    // n = 100,000 they are 0, 1000, ..., 99000.
    for (std::size_t i = 0; i < 100; ++i) ids.push_back(test::fixtureId(i * (n / 100)));
    for (auto _ : state) {
        state.PauseTiming();
        kept.clear();
        // The 100 records are copied out of timing before the delete and appended back afterwards,
        // so every iteration deletes the same ids from a catalog of n records.
        for (const auto& id : ids) kept.push_back(*c.store().find(id));
        state.ResumeTiming();
        benchmark::DoNotOptimize(library::deletePhotos(c, ids, false));
        state.PauseTiming();
        for (auto& r : kept) c.store().append(std::move(r));
        state.ResumeTiming();
    }
}
BENCHMARK(DeletePhotos100)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

using RatioReporter = orv::bench::RatioReporter;

}  // namespace

// All benchmarks run through RatioReporter, whose times map is keyed by run name, and each ratio
// is printed afterwards. A pair with a missing name or a non-positive baseline time prints
// nothing.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const std::string& a, const std::string& b, const char* what) {
        auto ia = reporter.times.find(a), ib = reporter.times.find(b);
        if (ia == reporter.times.end() || ib == reporter.times.end() || ib->second <= 0) return;
        std::printf("%-28s %6.2fx %s\n", a.c_str(), ia->second / ib->second, what);
    };
    // For example, 400 ms for Relink against 1,000 ms for the baseline prints 0.40x, which meets
    // the goal of at most 0.5.
    ratio("Relink/iterations:3/real_time", "RelinkBaselineWalkAndHeaders/iterations:3/real_time",
          "of a walk plus one-by-one header reads (goal <= 0.5)");
    // Run names carry the Arg and the /real_time suffix added by UseRealTime, e.g.
    // "UpdatePhotoMeta/100000/real_time" divided by "UpdatePhotoMeta/100/real_time".
    for (const char* op : {"UpdatePhotoMeta", "DuplicatePhoto", "DeletePhotos100"})
        ratio(std::string(op) + "/100000/real_time", std::string(op) + "/100/real_time",
              "of the same on a 100-photo catalog (goal <= 3)");
    return 0;
}
