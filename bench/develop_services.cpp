// The developing services on a generated 24-megapixel negative, each beside
// a yardstick measured in the same run:
//   bake            / exportPhoto of the same photo and edit to 16-bit TIFF
//   repeated click  / the first base picture (which decodes)
//   orientation     / one frontal-face cascade pass over the same 512 px bitmap
//   white-balance picker on a warm base / one slider step of the fast preview
#include "develop/AutoOrient.h"
#include "develop/AutoTools.h"
#include "develop/Bake.h"
#include "develop/BasePicking.h"
#include "develop/FastPreview.h"
#include "develop/WbSample.h"
#include "engine/ImageProcessor.h"
#include "engine/preview/PreviewBase.h"
#include "output/SinglePhotoExport.h"
#include "platform/vision/FaceScore.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The generated negative is 6000 × 4000, the 24 megapixels the header names, and every benchmark
// here reads this one file.
constexpr int kW = 6000, kH = 4000;

// The temporary home lives as long as the static World that owns it, so its directory and the
// negative written into it stay on disk for the whole run.
struct World {
    std::unique_ptr<orv::test::TempHome> home;
    fs::path dir, negative, landscape;
};

// A function-local static, so the negative is generated and written to TIFF once, on the first
// call, however many benchmarks then ask for it.
World& world() {
    static World w = [] {
        World w;
        w.home = std::make_unique<orv::test::TempHome>();
        w.dir = w.home->dir("bench");
        w.negative = w.dir / "negative.tif";
        orv::test::writeTiff(w.negative, orv::test::syntheticNegative(kW, kH));
        return w;
    }();
    return w;
}

// Bake and export are both given this same edit, so the x_export ratio compares like with like.
const orv::adjust::EditParams kTypical{{"exposure", 0.3}, {"contrast", 0.3}, {"highlights", -0.6},
                                       {"shadows", 0.5},  {"temperature", 5800}, {"vibrance", 0.2},
                                       {"clarity", 0.2},  {"sharpness", 0.4}};

// Wall seconds of one call of `f`, read on the steady clock, which never goes backwards.
template <class F>
double seconds(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Only the bake's seconds are reported as iteration time; the export is timed beside it for
// x_export, the summed bake over the summed export, so 0.5 means the bake took half the export's
// time.
void BM_BakeVsExport(benchmark::State& state) {
    auto& engine = orv::engine::ImageProcessor::shared();
    orv::output::ExportPhotoOptions o;
    o.path = world().negative.string();
    o.filmStock = "generic";
    o.isNegative = true;
    o.format = "tiff";
    o.colorSpace = "p3";
    o.params = kTypical;
    orv::develop::BakeRequest rq{.path = o.path, .params = kTypical, .filmStock = "generic", .isNegative = true,
                                 .photoId = "bench"};
    double bake = 0, exp = 0;
    for (auto _ : state) {
        const double b = seconds([&] { benchmark::DoNotOptimize(orv::develop::bakeEdits(engine, nullptr, rq)); });
        // Every iteration writes the same out.tif, replacing the one before.
        exp += seconds([&] { orv::output::runPhotoExport(o, world().dir / "out.tif", false); });
        state.SetIterationTime(b);
        bake += b;
    }
    state.counters["x_export"] = bake / exp;
}

// A fresh picker each iteration, so its first baseNegativo call cannot reuse anything a previous
// picker kept; ten clicks follow, at x from 0.02 to 0.11 in steps of 0.01, all at y 0.5.
void BM_RepeatedBaseClick(benchmark::State& state) {
    double first = 0, clicks = 0;
    long n = 0;
    for (auto _ : state) {
        orv::develop::BasePicker picker;
        first += seconds([&] { benchmark::DoNotOptimize(picker.baseNegativo(world().negative.string(), 0)); });
        for (int i = 0; i < 10; ++i, ++n) {
            const double s = seconds([&] {
                benchmark::DoNotOptimize(
                    picker.muestrearBase(world().negative.string(), 0, 0.02 + 0.01 * i, 0.5, "generic"));
            });
            clicks += s;
        }
    }
    state.SetIterationTime(clicks / double(n) * double(state.iterations()));
    // x_first is the mean click over the mean first call: with clicks of 0.2 ms and a first call
    // of 40 ms it is 0.005.
    state.counters["x_first"] = (clicks / double(n)) / (first / double(state.iterations()));
}

// The base picture and the bitmap are made once, before the loop, so each iteration times only
// orientation detection and one face pass over the same bitmap.
void BM_OrientVsCascadePass(benchmark::State& state) {
    auto& engine = orv::engine::ImageProcessor::shared();
    orv::engine::PreviewRequest rq;
    rq.path = world().negative.string();
    rq.filmStock = "generic";
    const auto picture = orv::engine::previewBase(engine, rq);
    const auto bm = picture ? orv::develop::toolBitmap(*picture, orv::develop::kOrientLongSide) : std::nullopt;
    // Without a bitmap there is nothing to measure, so the benchmark ends with an error instead.
    if (!bm) {
        state.SkipWithError("no picture");
        return;
    }
    double orient = 0, pass = 0;
    for (auto _ : state) {
        const double s = seconds([&] { benchmark::DoNotOptimize(orv::develop::detectOrientationSteps(*bm)); });
        pass += seconds([&] {
            // The stride is the width times four bytes, one RGBA pixel each, with rows packed and
            // no padding.
            benchmark::DoNotOptimize(orv::platform::detectFaceRects(bm->bytes.data(), bm->width(), bm->height(),
                                                                    std::size_t(bm->width()) * 4));
        });
        state.SetIterationTime(s);
        orient += s;
    }
    state.counters["x_cascade_pass"] = orient / pass;
}

void BM_PickerVsSliderStep(benchmark::State& state) {
    auto& engine = orv::engine::ImageProcessor::shared();
    orv::develop::WbSampleRequest pick{.path = world().negative.string(), .isNegative = true};
    orv::develop::FastPreviewRequest slider;
    slider.path = pick.path;
    slider.filmStock = "generic";
    slider.isNegative = true;
    slider.maxW = 1200;
    slider.maxH = 800;
    // Both warming calls run untimed, so even the first iteration measures neither the base's
    // decode nor the preview's.
    orv::develop::sampleColorForWB(engine, pick);      // warms the base
    orv::develop::renderFastPreview(engine, slider);  // and the preview's
    double picker = 0, step = 0;
    int i = 0;
    for (auto _ : state) {
        // The pick point cycles through 20 places, 0.30 to 0.49, and exposure through 50 values, 0
        // to 0.49, so consecutive calls never ask for the same thing.
        pick.px = 0.3 + 0.01 * (i % 20);
        const double s = seconds([&] { benchmark::DoNotOptimize(orv::develop::sampleColorForWB(engine, pick)); });
        slider.params = {{"exposure", 0.01 * (i++ % 50)}};
        step += seconds([&] { benchmark::DoNotOptimize(orv::develop::renderFastPreview(engine, slider)); });
        state.SetIterationTime(s);
        picker += s;
    }
    // The summed picker time over the summed slider-step time.
    state.counters["x_slider_step"] = picker / step;
}

BENCHMARK(BM_BakeVsExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RepeatedBaseClick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2);
BENCHMARK(BM_OrientVsCascadePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PickerVsSliderStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
