// Load, listing and save of a generated 100,000-photo catalog, next to a
// simdjson parse of the same text in the same run. Prints each figure as a
// ratio to that parse, and the time a save holds its caller (the snapshot).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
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

struct Fixture {
    test::TempHome home;
    fs::path dir;
    std::string text;
    Fixture() {
        dir = home.dir("data");
        std::vector<library::PhotoRecord> records;
        records.reserve(kPhotos);
        for (std::size_t i = 0; i < kPhotos; ++i) records.push_back(test::fixtureRecord(i));
        text = library::serializeRecords(records);
        platform::writeFileAtomic(dir / "catalog.json", text);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

library::CatalogOptions quiet() {
    return library::CatalogOptions{.dataDir = fixture().dir, .systemLog = [](const std::string&) {}};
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

// What the backup rotation spends to weigh a backup: its records delimited
// and counted, none parsed.
void CountCatalogRecords(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(library::countCatalogRecords(fixture().text));
}
BENCHMARK(CountCatalogRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// A start after a session that changed the catalog: both backups are read
// and counted, bak1 moves to bak2 and the catalog is copied to bak1.
void LoadCatalogThatChanged(benchmark::State& state) {
    const std::string earlier = fixture().text + " ";  // the same photos, other bytes
    for (auto _ : state) {
        state.PauseTiming();
        platform::writeCacheFileAtomic(fixture().dir / "catalog.json.bak1", earlier);
        platform::writeCacheFileAtomic(fixture().dir / "catalog.json.bak2", earlier);
        state.ResumeTiming();
        library::Catalog c(quiet());
        c.loadCatalogFromDisk();
        benchmark::DoNotOptimize(c.store().size());
    }
}
BENCHMARK(LoadCatalogThatChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole start-up load: read, parse, backup check, store and indexes.
void LoadCatalog(benchmark::State& state) {
    for (auto _ : state) {
        library::Catalog c(quiet());
        c.loadCatalogFromDisk();
        benchmark::DoNotOptimize(c.store().size());
    }
}
BENCHMARK(LoadCatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
