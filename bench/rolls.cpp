// A roll's pooled colour and the roll-reference file. Generated 16-bit TIFF
// negatives of one roll (36 frames of 24 megapixels unless
// ORV_BENCH_ROLL_FRAMES / ORV_BENCH_ROLL_MP say otherwise):
//  - cold recalculation (no analysis cached) next to analysing the same frames
//    one by one with densityAnalysis from the path alone, in the same run, also
//    alternated pair by pair (ColdPairs) with the peak memory each adds;
//  - warm recalculation (every analysis cached);
//  - a save of a 2,000-roll roll-refs.json next to writeFileAtomic of the
//    same bytes, alternating within each iteration.
// Prints each figure as a ratio to its baseline. ORV_BENCH_ROLL_THREADS sets
// how many frames a recalculation analyses at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/CatalogFile.h"
#include "library/rolls/Rolls.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/roll_fixtures.h"

using namespace orv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

const int kFrames = envInt("ORV_BENCH_ROLL_FRAMES", 36);
const int kMegapixels = envInt("ORV_BENCH_ROLL_MP", 24);
constexpr int kRefRolls = 2000;

void quiet(const std::string&) {}

struct Fixture {
    test::TempHome home;
    fs::path data = home.dir("data");
    std::vector<std::string> paths;
    engine::ImageProcessor engine;
    std::shared_ptr<library::Catalog> catalog;
    std::shared_ptr<library::Rolls> rolls;

    Fixture() {
        const int w = int(std::lround(std::sqrt(kMegapixels * 1e6 * 1.5))), h = w * 2 / 3;
        const fs::path dir = home.dir("roll");
        std::vector<library::PhotoRecord> records;
        for (int i = 0; i < kFrames; ++i) {
            const fs::path p = dir / ("f" + std::to_string(i) + ".tif");
            test::TiffFixture tiff;
            tiff.rowsPerStrip = 64;
            test::writeTiff(p, test::colourNegative(w, h, {i}), tiff);
            paths.push_back(p.string());
            records.push_back({{"id", "f" + std::to_string(i)}, {"path", p.string()}, {"roll", "R"}, {"filmStock", "generic"}});
        }
        platform::writeFileAtomic(data / "catalog.json", library::serializeRecords(records));
        library::CatalogOptions o;
        o.dataDir = data;
        o.systemLog = quiet;
        o.engine = &engine;
        catalog = std::make_shared<library::Catalog>(o);
        library::RollsOptions ro{.systemLog = quiet};
        ro.analysisThreads = envInt("ORV_BENCH_ROLL_THREADS", ro.analysisThreads);
        rolls = std::make_shared<library::Rolls>(catalog, engine, ro);
        catalog->loadCatalogFromDisk();
        std::printf("roll: %d frames of %d x %d, 16-bit TIFF; %d at once\n", kFrames, w, h, ro.analysisThreads);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// CPU time of the whole process (every thread), in milliseconds.
double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void OneByOneBaseline(benchmark::State& state) {
    Fixture& f = fixture();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.engine.clearPreviewCache();  // no analysis cached
        state.ResumeTiming();
        const double c0 = processCpuMs();
        for (const auto& p : f.paths) benchmark::DoNotOptimize(f.engine.densityAnalysis(p, std::nullopt));
        cpu += processCpuMs() - c0;
    }
    state.counters["one_by_one_cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(OneByOneBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void RecalcCold(benchmark::State& state) {
    Fixture& f = fixture();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.engine.clearPreviewCache();
        state.ResumeTiming();
        const double c0 = processCpuMs();
        f.rolls->recalcularColorDeCarrete("R");
        cpu += processCpuMs() - c0;
    }
    state.counters["cold_cpu_ms"] = cpu / double(state.iterations());
    if (f.engine.rollColorForRoll("R").value_or(engine::PooledColor{}).n != kFrames)
        state.SkipWithError("the roll did not pool every frame");
}
BENCHMARK(RecalcCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Resident memory at its peak since the last reset (VmHWM), in megabytes;
// resetPeakMemory starts a new peak from what is resident now.
double peakMemoryMb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb / 1024;
}
void resetPeakMemory() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The cold recalculation and the one-by-one analyses alternate within each
// iteration, each going first every other time, so a load that comes and
// goes on a shared machine weighs on both alike: the medians of the pairs'
// wall and CPU ratios. Also the peak resident memory each adds to what the
// process holds before it.
void ColdPairs(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> wall, cpu, coldPeak, basePeak;
    int n = 0;
    for (auto _ : state) {
        struct Cost { double wall, cpu, peak; };
        auto measured = [&](auto&& work) {
            f.engine.clearPreviewCache();
            resetPeakMemory();
            const double resident = peakMemoryMb();
            const double c0 = processCpuMs();
            const auto t0 = Clock::now();
            work();
            const Cost c{std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), processCpuMs() - c0,
                         peakMemoryMb() - resident};
            return c;
        };
        auto cold = [&] { return measured([&] { f.rolls->recalcularColorDeCarrete("R"); }); };
        auto base = [&] {
            return measured([&] {
                for (const auto& p : f.paths) benchmark::DoNotOptimize(f.engine.densityAnalysis(p, std::nullopt));
            });
        };
        Cost c{}, b{};
        if (n++ % 2) {
            c = cold();
            b = base();
        } else {
            b = base();
            c = cold();
        }
        wall.push_back(c.wall / b.wall);
        cpu.push_back(c.cpu / b.cpu);
        coldPeak.push_back(c.peak);
        basePeak.push_back(b.peak);
    }
    state.counters["x_pairs_wall"] = median(wall);
    state.counters["x_pairs_cpu"] = median(cpu);
    state.counters["cold_peak_mb"] = *std::max_element(coldPeak.begin(), coldPeak.end());
    state.counters["one_by_one_peak_mb"] = *std::max_element(basePeak.begin(), basePeak.end());
}
BENCHMARK(ColdPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void RecalcWarm(benchmark::State& state) {
    Fixture& f = fixture();
    // Analysed once; setting the colour empties the preview cache and with
    // it the analyses, so each iteration puts the same ones back, untimed.
    std::vector<engine::DensityAnalysis> analyses;
    for (const auto& p : f.paths)
        if (auto a = f.engine.densityAnalysis(p, std::nullopt)) analyses.push_back(std::move(*a));
    if (analyses.size() != f.paths.size()) {
        state.SkipWithError("a frame could not be analysed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < f.paths.size(); ++i)
            f.engine.storeDensityAnalysis(analyses[i], f.paths[i], f.engine.convFrame(f.paths[i]));
        state.ResumeTiming();
        f.rolls->recalcularColorDeCarrete("R");
    }
}
BENCHMARK(RecalcWarm)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

struct RefStore {
    test::TempHome home;
    fs::path data = home.dir("data");
    engine::ImageProcessor engine;
    std::shared_ptr<library::Catalog> catalog;
    std::shared_ptr<library::Rolls> rolls;
    std::string bytes;
    RefStore() {
        library::CatalogOptions o;
        o.dataDir = data;
        o.systemLog = quiet;
        catalog = std::make_shared<library::Catalog>(o);
        rolls = std::make_shared<library::Rolls>(catalog, engine, library::RollsOptions{.systemLog = quiet});
        catalog->loadCatalogFromDisk();
        // A reference as the analysis makes them: 24 control points a channel.
        engine::DensityAnalysis a;
        a.base = {0.81f, 0.52f, 0.33f};
        for (int c = 0; c < 3; ++c) {
            std::vector<float> xs, ys;
            for (int j = 0; j < 24; ++j) {
                xs.push_back(float(j) * 0.071f);
                ys.push_back(float(j) * 0.069f + 0.001f * float(c));
            }
            a.ctrlX.push_back(xs);
            a.ctrlY.push_back(ys);
        }
        a.bp = 0.04f;
        a.wp = 1.62f;
        a.medChroma = 0.12f;
        engine::RollRefMap refs;
        for (int i = 0; i < kRefRolls; ++i)
            refs.emplace("carrete " + std::to_string(i), engine::RollReference{a, i % 2 == 0, "id" + std::to_string(i), "f.tif"});
        engine.setRollRefs(std::move(refs));
        bytes = *json::write(engine::rollRefsToJson(engine.allRollRefs()));
    }
};

RefStore& refStore() {
    static RefStore s;
    return s;
}

// The save and its baseline alternate within each iteration, so a busy disk
// slows both alike; one roll changes before each save, as after an action.
// Besides the ratio of the totals, the median of the pairs' ratios: on a
// loaded machine one stalled flush would otherwise decide the figure.
void SaveRollRefs(benchmark::State& state) {
    RefStore& s = refStore();
    double save = 0, plain = 0;
    std::vector<double> pairs;
    int n = 0;
    for (auto _ : state) {
        auto ref = *s.engine.rollReferenceForRoll("carrete 0");
        ref.syncExposure = (++n % 2) == 0;
        s.engine.setRollReference(ref, "carrete 0");
        auto timed = [](auto&& work) {
            auto t0 = Clock::now();
            work();
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        auto ours = [&] {
            s.rolls->saveRollRefs();
            s.rolls->flush();
        };
        auto baseline = [&] { platform::writeFileAtomic(s.data / "roll-refs-plain.json", s.bytes); };
        // Each goes first every other time: the disk's state after a flush favours neither.
        double a = 0, b = 0;
        if (n % 2) {
            a = timed(ours);
            b = timed(baseline);
        } else {
            b = timed(baseline);
            a = timed(ours);
        }
        save += a;
        plain += b;
        pairs.push_back(a / b);
    }
    state.counters["x_write_median"] = median(pairs);
    state.counters["save_ms"] = save / double(state.iterations());
    state.counters["write_ms"] = plain / double(state.iterations());
    state.counters["x_write"] = save / plain;
}
BENCHMARK(SaveRollRefs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            ms[r.benchmark_name()] = r.GetAdjustedRealTime();
            for (const auto& [name, c] : r.counters) counters[name] = c.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ms, counters;
};

double timeOf(const RatioReporter& r, const std::string& prefix) {
    for (const auto& [name, t] : r.ms)
        if (name.starts_with(prefix)) return t;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (double base = timeOf(reporter, "OneByOneBaseline"); base > 0)
        std::printf("cold recalculation %.0f ms, one by one %.0f ms: %.2fx (goal <= 0.7x)\n",
                    timeOf(reporter, "RecalcCold"), base, timeOf(reporter, "RecalcCold") / base);
    if (double base = reporter.counters["one_by_one_cpu_ms"]; base > 0)
        std::printf("cold recalculation CPU (all threads) %.0f ms, one by one %.0f ms: %.2fx\n",
                    reporter.counters["cold_cpu_ms"], base, reporter.counters["cold_cpu_ms"] / base);
    if (reporter.counters.contains("x_pairs_wall"))
        std::printf("cold recalculation / one by one, alternated, median of pairs: wall %.2fx, CPU %.2fx; "
                    "peak memory added %.0f MB (one by one %.0f MB)\n",
                    reporter.counters["x_pairs_wall"], reporter.counters["x_pairs_cpu"], reporter.counters["cold_peak_mb"],
                    reporter.counters["one_by_one_peak_mb"]);
    if (double warm = timeOf(reporter, "RecalcWarm"); warm > 0)
        std::printf("warm recalculation %.3f ms (goal < 1 ms)\n", warm / 1000);
    if (reporter.counters.contains("x_write"))
        std::printf("roll-refs.json save of %d rolls %.2f ms, writeFileAtomic %.2f ms: %.2fx, median of pairs %.2fx "
                    "(goal <= 1.3x)\n",
                    kRefRolls, reporter.counters["save_ms"], reporter.counters["write_ms"], reporter.counters["x_write"],
                    reporter.counters["x_write_median"]);
    return 0;
}
