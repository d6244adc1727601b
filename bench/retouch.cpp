// Retouching on generated pictures, each beside a baseline measured in the
// same run. Reported: milliseconds per run and the ratio to the baseline.
//   dust + hair:   a 6000 x 4000 scan with 200 specks and 20 hairs, automatic
//                  dust and hair removal, beside a copy into a warm buffer
//                  (x_copy; goal 60 or less; x_copy_cpu the same ratio in
//                  CPU time, steadier on a busy machine)
//   heal points:   1500 points (r 0.004) on a 1600-pixel preview, beside the
//                  plain JPEG encode of that preview (x_jpeg; goal 5 or less;
//                  x_jpeg_cpu the same ratio in CPU time)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "adjust/StepOperations.h"
#include "bench/BenchImages.h"
#include "bench/warm_copy.h"
#include "imaging/Parallel.h"
#include "imaging/codec/Encode.h"

namespace {

using orv::adjust::EditParams;
using orv::imaging::Image;

Image makeScan(int w, int h, int specks, int hairs) {
    Image im = orv::bench::gradientTexture(w, h);
    unsigned seed = 12345;
    auto rnd = [&](int n) { seed = seed * 1103515245u + 12345u; return int((seed >> 8) % unsigned(n)); };
    for (int i = 0; i < specks; ++i) {
        int cx = rnd(w - 10) + 5, cy = rnd(h - 10) + 5;
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx) std::fill_n(im.pixel(cx + dx, cy + dy), 3, 0.98f);
    }
    for (int i = 0; i < hairs; ++i) {
        int x0 = rnd(w - 1200) + 100, y0 = rnd(h - 200) + 100;
        for (int t = 0; t < 1000; ++t) {
            int x = x0 + t, y = y0 + int(40 * std::sin(t * 0.01));
            std::fill_n(im.pixel(x, y), 3, 0.05f);
            std::fill_n(im.pixel(x, y + 1), 3, 0.05f);
        }
    }
    return im;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Fn>
double secondsOf(Fn&& fn, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return median(t);
}


void DustAndHairFull(benchmark::State& state) {
    static const Image scan = makeScan(6000, 4000, 200, 20);
    double copyCpu = 0;
    const double copy = orv::bench::WarmCopy(scan).medianSeconds(9, &copyCpu);
    const EditParams dust{{"dustAuto", 100}}, hair{{"hairAuto", 100}};
    std::vector<double> t;
    const double c0 = orv::bench::cpuSeconds();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Image out = orv::adjust::applyHairDustRemoval(orv::adjust::applyDustRemoval(scan, dust), hair);
        benchmark::DoNotOptimize(out.data());
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["ms"] = median(t) * 1e3;
    state.counters["copy_ms"] = copy * 1e3;
    state.counters["x_copy"] = median(t) / copy;
    state.counters["x_copy_cpu"] = (orv::bench::cpuSeconds() - c0) / double(state.iterations()) / std::max(copyCpu, 1e-9);
}

void HealPointsPreview(benchmark::State& state) {
    static const Image preview = makeScan(1600, 1067, 0, 0);
    EditParams p{{"healCount", 1500}};
    for (int i = 0; i < 1500; ++i) {
        p[orv::adjust::indexedKey("heal", i, "x")] = 0.02 + 0.96 * ((i % 50) + 0.5) / 50;
        p[orv::adjust::indexedKey("heal", i, "y")] = 0.02 + 0.96 * ((i / 50) + 0.5) / 30;
        p[orv::adjust::indexedKey("heal", i, "r")] = 0.004;
    }
    orv::imaging::EncodeOptions jpeg;
    const double e0 = orv::bench::cpuSeconds();
    const double encode = secondsOf([&] { benchmark::DoNotOptimize(orv::imaging::encodeImage(preview, jpeg)); }, 9);
    const double encodeCpu = (orv::bench::cpuSeconds() - e0) / 9;
    std::vector<double> t;
    const double c0 = orv::bench::cpuSeconds();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Image out = orv::adjust::applyDustRemoval(preview, p);
        benchmark::DoNotOptimize(out.data());
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["ms"] = median(t) * 1e3;
    state.counters["jpeg_ms"] = encode * 1e3;
    state.counters["x_jpeg"] = median(t) / encode;
    state.counters["x_jpeg_cpu"] = (orv::bench::cpuSeconds() - c0) / double(state.iterations()) / std::max(encodeCpu, 1e-9);
}

}  // namespace

BENCHMARK(HealPointsPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(DustAndHairFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
