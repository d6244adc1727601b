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
//   curves + HSL:   the per-pixel edit with the master, a channel curve and
//                   two HSL bands (cubes served from their caches)
//   one mask:       a radial mask with exposure and contrast, per pixel
//   altas + aux:    highlight recovery reading an auxiliary image
//   skin:           the skin step with its mask and cube cached
// Reported alone: the 64-cube skin build and one person segmentation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "adjust/Pipeline.h"
#include "bench/BenchImages.h"
#include "bench/warm_copy.h"
#include "adjust/local/Skin.h"
#include "platform/vision/PersonSegmenter.h"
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

void run(benchmark::State& state, const Image& src, const EditParams& p, const Image* aux = nullptr,
         const std::optional<std::string>& piel = std::nullopt) {
    double copyCpu = 0;
    const double copy = orv::bench::WarmCopy(src).medianSeconds(9, &copyCpu);
    // Warm: caches filled, buffers touched once.
    benchmark::DoNotOptimize(orv::adjust::applyAdjustments(src, p, false, nullptr, aux, piel).data());
    std::vector<double> t;
    const double c0 = orv::bench::cpuSeconds();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Image out = orv::adjust::applyAdjustments(src, p, false, nullptr, aux, piel);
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

EditParams withCurvesHsl() {
    EditParams p = kPerPixel;
    p["cm2y"] = 0.6;
    p["cr1y"] = 0.3;
    p["hsl_red_h"] = 0.5;
    p["hsl_blue_s"] = -0.4;
    return p;
}
const EditParams kOneMask = {{"maskCount", 1}, {"mask0exposure", 1}, {"mask0contrast", 0.5}};
const EditParams kAltas = {{"altas", -1.5}};
const EditParams kSkin = {{"piel", 0.8}};

const Image& auxFull() {
    static const Image im = [] {
        Image a = makeImage(6000, 4000);
        orv::imaging::forEachRowBand(a.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < 4 * a.width(); ++x) a.row(y)[x] *= 0.6f;
        });
        return a;
    }();
    return im;
}

void CurvesHslFull(benchmark::State& state) { run(state, fullSize(), withCurvesHsl()); }
void OneMaskFull(benchmark::State& state) { run(state, fullSize(), kOneMask); }
void AltasAuxFull(benchmark::State& state) { run(state, fullSize(), kAltas, &auxFull()); }
void SkinFull(benchmark::State& state) {
    // A segmenter that marks the middle third, so the bench needs no model.
    orv::adjust::setPersonSegmentation([](const std::uint8_t*, int w, int h) -> std::optional<orv::adjust::PersonMask> {
        orv::adjust::PersonMask m{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 0)};
        std::fill(m.bytes.begin() + std::size_t(w) * (h / 3), m.bytes.begin() + std::size_t(w) * (2 * h / 3), 255);
        return m;
    });
    run(state, fullSize(), kSkin, nullptr, std::string("bench|r0|entera"));
    orv::adjust::setPersonSegmentation(nullptr);
}
void SkinCubeBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(orv::adjust::pielCuboDatos(0.8, orv::adjust::pielCuboDim).data());
}

// One person segmentation of a 1024 x 768 picture (model and faces), when the
// build has the model.
void Segmentation(benchmark::State& state) {
    if (!orv::platform::vision::personModelAvailable()) {
        state.SkipWithError("no person model in this build");
        return;
    }
    const int w = 1024, h = 768;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i * 2654435761u) >> 24);
    for (auto _ : state) benchmark::DoNotOptimize(orv::platform::vision::segmentPeople(px.data(), w, h));
}

}  // namespace

BENCHMARK(PlainCopyPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PerPixelPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TypicalPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCopyFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PerPixelFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TypicalFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurvesHslFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(OneMaskFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(AltasAuxFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SkinFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SkinCubeBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Segmentation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
