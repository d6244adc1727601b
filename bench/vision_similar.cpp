// The similar-photo search over 100,000 photos with stored feature prints
// (112 floats each, as the program's extractor makes them), next to a plain
// pass summing the same floats from one warm buffer in the same run. The
// warm search has every print in memory; the cold first search reads every
// print file (from the page cache) into a fresh index. Prints each figure as
// a ratio to the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "bench/ratio_reporter.h"
#include "library/Catalog.h"
#include "library/photos/DerivedFiles.h"
#include "library/vision/VisionIndex.h"
#include "platform/files.h"
#include "platform/vision/SceneAnalysis.h"
#include "tests/library/CatalogFixture.h"
#include "tests/support/TempHome.h"

using namespace orv;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPhotos = 100000;
constexpr std::size_t kLength = platform::vision::kFeaturePrintLength;

struct Fixture {
    test::TempHome home;
    std::vector<float> floats;  // every print, one after the other
    std::shared_ptr<library::Catalog> catalog;
    std::string target;
    Fixture() {
        floats.resize(kPhotos * kLength);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0.f, 1.f);
        for (auto& f : floats) f = u(rng);
        catalog = std::make_shared<library::Catalog>(library::CatalogOptions{.systemLog = [](const std::string&) {}});
        catalog->loadCatalogFromDisk();
        fs::create_directories(library::featurePrintDir());
        for (std::size_t i = 0; i < kPhotos; ++i) {
            const std::string id = test::fixtureId(i);
            catalog->store().append({{"id", id}, {"path", "/media/archivo/" + id + ".jpg"}, {"aiV", 4}});
            const char* bytes = reinterpret_cast<const char*>(floats.data() + i * kLength);
            platform::writeCacheFileAtomic(*library::featurePrintPathFor(id), std::string_view(bytes, kLength * 4));
        }
        target = test::fixtureId(kPhotos / 2);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::unique_ptr<library::vision::VisionIndex> freshIndex() {
    return std::make_unique<library::vision::VisionIndex>(fixture().catalog,
                                                          library::vision::VisionTagger::shared());
}

void SumBaseline(benchmark::State& state) {
    const std::vector<float>& v = fixture().floats;
    for (auto _ : state) {
        float sum = 0;
        for (float f : v) sum += f;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * v.size() * sizeof(float)));
}
BENCHMARK(SumBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void WarmSearch(benchmark::State& state) {
    auto index = freshIndex();
    index->findSimilarPhotos(fixture().target);
    for (auto _ : state) benchmark::DoNotOptimize(index->findSimilarPhotos(fixture().target).data());
}
BENCHMARK(WarmSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void ColdFirstSearch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto index = freshIndex();
        state.ResumeTiming();
        benchmark::DoNotOptimize(index->findSimilarPhotos(fixture().target).data());
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(ColdFirstSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("similar photos: %zu prints of %zu floats (%.1f MB)\n", kPhotos, kLength,
                double(fixture().floats.size() * sizeof(float)) / 1e6);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double baselineMs = 0;
    for (auto& [name, t] : reporter.times)
        if (name.starts_with("SumBaseline")) baselineMs = t;
    for (auto& [name, t] : reporter.times)
        if (baselineMs > 0) std::printf("%-40s %8.2f ms  %6.2fx the plain sum\n", name.c_str(), t, t / baselineMs);
    return 0;
}
