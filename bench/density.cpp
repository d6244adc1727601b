// Density engine on a generated 6000 × 4000 negative: the analysis (and that
// of a tethered capture's film), the
// full-resolution conversion from the linear buffer, and a 1600-pixel preview
// conversion (analysis included). The full-resolution conversion runs in
// place over a warm buffer, as it does over its own decode when exporting. Every iteration also times a plain
// parallel copy of the same float buffer, and each benchmark reports
// `x_copy`, its time over the copy's: that ratio is the figure that matters.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include <sys/resource.h>

#include "engine/density/Analysis.h"
#include "engine/density/Convert.h"
#include "imaging/Parallel.h"
#include "tests/engine/density_fixtures.h"

namespace {

using orv::imaging::Image;
using Clock = std::chrono::steady_clock;

// A patchwork of grey and coloured patches on an orange base, with a clear
// film border: realistic work for the analysis and every table entry in use.
Image makeNegative(int w, int h) {
    std::array<std::array<float, 4>, 256> patches;
    for (int i = 0; i < 256; ++i) {
        const float dg = 0.05f + 1.4f * float(i % 64) / 63.0f;
        const float tint = 0.15f * float(i / 64) - 0.2f;
        const float d[3] = {orv::test::wedgeRed(dg) + tint, dg, orv::test::wedgeBlue(dg) - tint};
        for (int c = 0; c < 3; ++c) patches[i][c] = orv::test::kOrangeBase[c] * std::pow(10.0f, -std::max(d[c], 0.0f));
        patches[i][3] = 1;
    }
    Image n(w, h);
    const int border = h / 20;
    orv::imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = n.pixel(x, y);
                if (x < border || y < border || x >= w - border || y >= h - border) {
                    p[0] = orv::test::kOrangeBase[0]; p[1] = orv::test::kOrangeBase[1]; p[2] = orv::test::kOrangeBase[2]; p[3] = 1;
                } else {
                    std::memcpy(p, patches[((x / 37) * 7 + (y / 29) * 13 + (x ^ y) % 3) % 256].data(), 16);
                }
            }
    });
    return n;
}

const Image& fullNegative() {
    static const Image im = makeNegative(6000, 4000);
    return im;
}

const Image& previewNegative() {
    static const Image im = makeNegative(1600, 1067);
    return im;
}

// CPU seconds of every thread of the process: on a loaded machine the
// ratio of these says more than the ratio of wall times.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double plainCopySeconds(const Image& src, Image& dst) {
    const auto t0 = Clock::now();
    orv::imaging::forEachRowBand(src.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::memcpy(dst.row(y), src.row(y), sizeof(float) * 4 * std::size_t(src.width()));
    });
    benchmark::DoNotOptimize(dst.data());
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Times `op` and a copy of the full negative into a work buffer in every
// iteration; `op` may then convert that work buffer in place, as the export
// path converts its own decode.
template <class Op>
void againstCopyOf(benchmark::State& state, const Image& src, Op&& op) {
    Image work(src.width(), src.height());
    plainCopySeconds(src, work);  // first touch of the pages is no one's cost
    double opTotal = 0, copyTotal = 0, opCpu = 0, copyCpu = 0;
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        copyTotal += plainCopySeconds(src, work);
        const double c1 = processCpuSeconds();
        const auto t0 = Clock::now();
        op(work);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        opCpu += processCpuSeconds() - c1;
        copyCpu += c1 - c0;
        opTotal += s;
        state.SetIterationTime(s);
    }
    state.counters["x_copy"] = opTotal / copyTotal;
    state.counters["x_copy_cpu"] = opCpu / std::max(copyCpu, 1e-9);
    state.counters["copy_ms"] = 1000 * copyTotal / double(state.iterations());
}

template <class Op>
void againstCopy(benchmark::State& state, Op&& op) {
    againstCopyOf(state, fullNegative(), std::forward<Op>(op));
}

void Analysis(benchmark::State& state) {
    againstCopy(state, [](Image&) {
        auto a = orv::engine::densityAnalyze(fullNegative(), std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(a);
    });
}

// The film of a tethered 24-megapixel capture decoded at 1200 pixels: one
// sample a pixel, measured where it lies. Its copy is the baseline.
void CaptureFilmAnalysis(benchmark::State& state) {
    static const Image film = makeNegative(977, 649);
    againstCopyOf(state, film, [](Image&) {
        auto a = orv::engine::densityAnalyze(film, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(a);
    });
}

void FullResolutionConversion(benchmark::State& state) {
    const auto a = orv::engine::densityAnalyze(fullNegative(), std::nullopt, std::nullopt);
    orv::engine::DensityConvParams conv;
    conv.exposure = 20;
    conv.vib = 30;
    againstCopy(state, [&](Image& work) {
        auto pos = orv::engine::convertDensityStrips(work, *a, std::nullopt, false, conv, true);
        benchmark::DoNotOptimize(pos);
    });
}

void FullResolutionConversionWithSky(benchmark::State& state) {
    const auto a = orv::engine::densityAnalyze(fullNegative(), std::nullopt, std::nullopt);
    orv::engine::DensityConvParams conv;
    conv.sky = 60;
    againstCopy(state, [&](Image& work) {
        auto pos = orv::engine::convertDensityStrips(work, *a, std::nullopt, false, conv, true);
        benchmark::DoNotOptimize(pos);
    });
}

void PreviewConversion1600(benchmark::State& state) {
    againstCopy(state, [](Image&) {
        auto pos = orv::engine::convertDensityPixels(previewNegative(), std::nullopt, std::nullopt, false, std::nullopt);
        benchmark::DoNotOptimize(pos);
    });
}

}  // namespace

BENCHMARK(Analysis)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(CaptureFilmAnalysis)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(FullResolutionConversion)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(FullResolutionConversionWithSky)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PreviewConversion1600)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
