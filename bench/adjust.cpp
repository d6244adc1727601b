// The adjustment pipeline on a generated 6000 x 4000 image and on a
// 1600-pixel preview, each next to a plain copy of the same float buffer into
// a warm buffer (bench/warm_copy.h) measured in this run. Reported:
// milliseconds per run and `x_copy`, the ratio to the copy (the figure that
// matters across machines); `x_copy_cpu` is the same ratio in CPU time, the
// steadier one on a machine busy with other work.
//   per-pixel edit: exposure, contrast, saturation, whites, blacks, white
//                   balance, vibrance, dehaze, levels (one fused pass)
//   typical edit:   exposure, contrast, highlights, shadows, white balance,
//                   vibrance, clarity, sharpening
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "adjust/Pipeline.h"
#include "bench/warm_copy.h"
#include "bench/BenchImages.h"
#include "imaging/Parallel.h"

namespace {

using orv::imaging::Image;
using orv::adjust::EditParams;

Image makeImage(int w, int h) { return orv::bench::gradientTexture(w, h); }

const Image& fullSize() { static const Image im = makeImage(6000, 4000); return im; }
const Image& preview() { static const Image im = makeImage(1600, 1067); return im; }

double medianSeconds(const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
}

const EditParams kPerPixel = {{"exposure", 0.8}, {"contrast", 0.6},   {"saturation", 0.2}, {"whites", 0.5},
                              {"blacks", 0.4},   {"temperature", 5200}, {"tint", 8},       {"vibrance", 0.4},
                              {"dehaze", 0.2},   {"whiteClip", 1}};
const EditParams kTypical = {{"exposure", 0.8}, {"contrast", 0.6},      {"highlights", -0.8}, {"shadows", 0.7},
                             {"temperature", 5200}, {"tint", 8},       {"vibrance", 0.4},    {"clarity", 0.35},
                             {"sharpness", 0.6}};

void run(benchmark::State& state, const Image& src, const EditParams& p) {
    double copyCpu = 0;
    const double copy = orv::bench::WarmCopy(src).medianSeconds(9, &copyCpu);
    std::vector<double> t;
    const double c0 = orv::bench::cpuSeconds();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Image out = orv::adjust::applyAdjustments(src, p, false);
        benchmark::DoNotOptimize(out.data());
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double cpu = (orv::bench::cpuSeconds() - c0) / double(state.iterations());
    const double med = medianSeconds(t);
    state.counters["ms"] = med * 1e3;
    state.counters["copy_ms"] = copy * 1e3;
    state.counters["x_copy"] = med / copy;
    state.counters["x_copy_cpu"] = cpu / std::max(copyCpu, 1e-9);
}

void plainCopy(benchmark::State& state, const Image& src) {
    orv::bench::WarmCopy copy(src);
    for (auto _ : state) copy.copy();
}
void PlainCopyFull(benchmark::State& state) { plainCopy(state, fullSize()); }
void PlainCopyPreview(benchmark::State& state) { plainCopy(state, preview()); }
void PerPixelFull(benchmark::State& state) { run(state, fullSize(), kPerPixel); }
void PerPixelPreview(benchmark::State& state) { run(state, preview(), kPerPixel); }
void TypicalFull(benchmark::State& state) { run(state, fullSize(), kTypical); }
void TypicalPreview(benchmark::State& state) { run(state, preview(), kTypical); }

}  // namespace

BENCHMARK(PlainCopyPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PerPixelPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TypicalPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCopyFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PerPixelFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TypicalFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
