// Load, listing and save of a generated 100,000-photo catalog (the start-up
// loads also of a usual 6,000-photo one), next to a simdjson parse of the
// same text in the same run. Prints each figure as a ratio to that parse,
// and the time a save holds its caller (the snapshot).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <simdjson.h>

#include "bench/ratio_reporter.h"
#include "library/Catalog.h"
#include "library/CatalogFile.h"
#include "tests/library/CatalogFixture.h"
#include "tests/support/TempHome.h"

using namespace orv;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPhotos = 100000;
// A photographer's usual catalog, for the start-up figures next to the
// large one.
constexpr std::size_t kUsualPhotos = 6000;

test::TempHome& home() {
    static test::TempHome h;
    return h;
}

struct Fixture {
    fs::path dir;
    std::string text;
    explicit Fixture(std::size_t n) {
        dir = home().dir("data-" + std::to_string(n));
        std::vector<library::PhotoRecord> records;
        records.reserve(n);
        for (std::size_t i = 0; i < n; ++i) records.push_back(test::fixtureRecord(i));
        text = library::serializeRecords(records);
        platform::writeFileAtomic(dir / "catalog.json", text);
    }
};

Fixture& fixture(std::size_t n = kPhotos) {
    static std::map<std::size_t, std::unique_ptr<Fixture>> all;
    auto& f = all[n];
    if (!f) f = std::make_unique<Fixture>(n);
    return *f;
}

library::CatalogOptions quiet(std::size_t n = kPhotos) {
    return library::CatalogOptions{.dataDir = fixture(n).dir, .systemLog = [](const std::string&) {}};
}

void SimdjsonParseBaseline(benchmark::State& state) {
    simdjson::padded_string padded(fixture().text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto doc = parser.parse(padded);
        std::size_t n = 0;
        for (auto r : doc["photos"].get_array()) { (void)r; ++n; }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * fixture().text.size()));
}
BENCHMARK(SimdjsonParseBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void ParseCatalogText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(library::parseCatalogText(fixture().text));
}
BENCHMARK(ParseCatalogText)->Unit(benchmark::kMillisecond)->UseRealTime();

// A start after a session that changed the catalog: both backups are read
// whole by the catalog reader and judged by the photos they hold, bak1
// moves to bak2 and the catalog is copied to bak1.
void LoadCatalogThatChanged(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const std::string earlier = fixture(n).text + " ";  // the same photos, other bytes
    for (auto _ : state) {
        state.PauseTiming();
        platform::writeCacheFileAtomic(fixture(n).dir / "catalog.json.bak1", earlier);
        platform::writeCacheFileAtomic(fixture(n).dir / "catalog.json.bak2", earlier);
        state.ResumeTiming();
        library::Catalog c(quiet(n));
        c.loadCatalogFromDisk();
        benchmark::DoNotOptimize(c.store().size());
    }
}
BENCHMARK(LoadCatalogThatChanged)->Arg(kUsualPhotos)->Arg(kPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A start with nothing to judge: bak1 holds the catalog as it is and there
// is no bak2 (the cost of a start before backups were judged by their
// photos), beside which the two starts above and below are weighed.
void LoadCatalogNothingToJudge(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const fs::path bak2 = fixture(n).dir / "catalog.json.bak2";
    platform::writeCacheFileAtomic(fixture(n).dir / "catalog.json.bak1", fixture(n).text);
    const auto older = platform::readFile(bak2);
    std::filesystem::remove(bak2);
    for (auto _ : state) {
        library::Catalog c(quiet(n));
        c.loadCatalogFromDisk();
        benchmark::DoNotOptimize(c.store().size());
    }
    if (older) platform::writeCacheFileAtomic(bak2, *older);
}
BENCHMARK(LoadCatalogNothingToJudge)->Arg(kUsualPhotos)->Arg(kPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole start-up load of an unchanged catalog: read, parse, store and
// indexes; bak1 is found to hold the catalog as it is, so no backup is parsed.
void LoadCatalog(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    for (auto _ : state) {
        library::Catalog c(quiet(n));
        c.loadCatalogFromDisk();
        benchmark::DoNotOptimize(c.store().size());
    }
}
BENCHMARK(LoadCatalog)->Arg(kUsualPhotos)->Arg(kPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Listing(benchmark::State& state) {
    library::Catalog c(quiet());
    c.loadCatalogFromDisk();
    for (auto _ : state) benchmark::DoNotOptimize(c.catalogToJSON());
}
BENCHMARK(Listing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What a save costs the thread that asks: the snapshot only.
void SaveSnapshot(benchmark::State& state) {
    library::Catalog c(quiet());
    c.loadCatalogFromDisk();
    for (auto _ : state) benchmark::DoNotOptimize(c.store().snapshot());
}
BENCHMARK(SaveSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// The write on the save queue: serialise and write atomically (with fsync).
void SaveWrite(benchmark::State& state) {
    library::Catalog c(quiet());
    c.loadCatalogFromDisk();
    for (auto _ : state) c.writeCatalogSnapshot(c.store().snapshot(), true);
}
BENCHMARK(SaveWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("catalog: %zu photos, %.1f MB; simdjson implementation: %s\n", kPhotos,
                double(fixture().text.size()) / 1e6, simdjson::get_active_implementation()->name().c_str());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double base = 0;
    for (auto& [name, t] : reporter.times)
        if (name.starts_with("SimdjsonParseBaseline")) base = t;
    if (base <= 0) return 0;
    for (auto& [name, t] : reporter.times)
        std::printf("%-40s %8.1f ms  %5.2fx simdjson parse\n", name.c_str(), t, t / base);
    return 0;
}
