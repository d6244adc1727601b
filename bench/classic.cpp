// Classic inversion of a generated 6000 × 4000 negative: measuring alone, and
// measuring plus the full-size conversion. Each iteration times the work and
// a plain copy of the same float buffer into a warm buffer (bench/warm_copy.h)
// one after the other, so a load that comes and goes on a shared machine
// weighs on both alike; the figure is the median of the pairs' ratios
// (x_copy), printed with its goal after the table. Goals: measuring reads
// the negative about once for its small renders (at most 1.5 copies);
// converting adds one fused pass over the whole picture (at most 8 copies
// for both together).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/warm_copy.h"
#include "engine/ImageProcessor.h"
#include "engine/classic/ClassicInversion.h"
#include "imaging/Parallel.h"

namespace {

using orv::imaging::Image;
using Clock = std::chrono::steady_clock;

const Image& negative() {
    static const Image im = [] {
        Image n(6000, 4000);
        orv::imaging::forEachRowBand(n.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < n.width(); ++x) {
                    const float s = 0.1f + 0.8f * float((x / 40 + y / 40) % 17) / 16.0f;
                    float* p = n.pixel(x, y);
                    p[0] = 0.9f * std::pow(10.0f, -1.2f * s);
                    p[1] = 0.55f * std::pow(10.0f, -1.1f * s * (0.9f + 0.1f * float(x % 7) / 6));
                    p[2] = 0.3f * std::pow(10.0f, -1.0f * s);
                    p[3] = 1;
                }
        });
        return n;
    }();
    return im;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Times `work` and the copy alternately; counters in milliseconds and ratios.
template <class Work>
void pairedWithCopy(benchmark::State& state, Work&& work) {
    orv::bench::WarmCopy copy(negative());
    work();  // warm: buffers touched once
    std::vector<double> ratios, workMs, copyMs;
    double workCpu = 0, copyCpu = 0;
    for (auto _ : state) {
        double c0 = orv::bench::cpuSeconds();
        auto t0 = Clock::now();
        copy.copy();
        const double c = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        copyCpu += orv::bench::cpuSeconds() - c0;
        c0 = orv::bench::cpuSeconds();
        t0 = Clock::now();
        work();
        const double w = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        workCpu += orv::bench::cpuSeconds() - c0;
        workMs.push_back(w);
        copyMs.push_back(c);
        ratios.push_back(w / c);
    }
    state.counters["ms"] = median(workMs);
    state.counters["copy_ms"] = median(copyMs);
    state.counters["x_copy"] = median(ratios);
    state.counters["x_copy_cpu"] = workCpu / std::max(copyCpu, 1e-9);
}

void Measure(benchmark::State& state) {
    orv::engine::ImageProcessor engine;
    pairedWithCopy(state, [&] {
        auto chain = orv::engine::classic::measureNegative(engine, negative(), "portra400");
        benchmark::DoNotOptimize(chain);
    });
}

void MeasureAndConvert(benchmark::State& state) {
    orv::engine::ImageProcessor engine;
    pairedWithCopy(state, [&] {
        Image pos = orv::engine::classic::invertNegative(engine, negative(), "portra400");
        benchmark::DoNotOptimize(pos.data());
    });
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            for (const auto& [name, c] : r.counters) counters[r.benchmark_name() + " " + name] = c.value;
        ConsoleReporter::ReportRuns(runs);
    }
    void print(const char* what, const std::string& run, double goal) {
        const auto it = counters.find(run + " x_copy");
        if (it == counters.end()) return;
        std::printf("ratio  %-40s %6.2f  (CPU %5.2f, goal <= %g)\n", what, it->second, counters[run + " x_copy_cpu"], goal);
    }
    std::map<std::string, double> counters;
};

}  // namespace

BENCHMARK(Measure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
BENCHMARK(MeasureAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    negative();  // made before any timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("measure / plain copy", "Measure/iterations:15/real_time", 1.5);
    reporter.print("measure and convert / plain copy", "MeasureAndConvert/iterations:15/real_time", 8);
    benchmark::Shutdown();
    return 0;
}
