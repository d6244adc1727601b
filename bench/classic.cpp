// Classic inversion of a generated 6000 × 4000 negative: measuring alone, and
// measuring plus the full-size conversion, each next to a plain copy of the
// same float buffer into a warm buffer (bench/warm_copy.h) in this run (the
// ratio is the figure that matters).
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/warm_copy.h"
#include "engine/ImageProcessor.h"
#include "engine/classic/ClassicInversion.h"
#include "imaging/Parallel.h"

namespace {

using orv::imaging::Image;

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

void PlainCopy(benchmark::State& state) {
    orv::bench::WarmCopy copy(negative());
    for (auto _ : state) copy.copy();
}

void Measure(benchmark::State& state) {
    orv::engine::ImageProcessor engine;
    for (auto _ : state) {
        auto chain = orv::engine::classic::measureNegative(engine, negative(), "portra400");
        benchmark::DoNotOptimize(chain);
    }
}

void MeasureAndConvert(benchmark::State& state) {
    orv::engine::ImageProcessor engine;
    for (auto _ : state) {
        Image pos = orv::engine::classic::invertNegative(engine, negative(), "portra400");
        benchmark::DoNotOptimize(pos.data());
    }
}

}  // namespace

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Measure)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MeasureAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
