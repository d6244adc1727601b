// The working preview on a generated 6000 × 4000 16-bit TIFF negative and a
// DNG, box 1600 × 1000, with a typical edit: cold (fresh engine caches),
// warm (same settings again) and a slider step (one edit value changed each
// call), p50 and p95 over the calls, next to a plain JPEG encode of the
// 1600-pixel result in the same run. A burst of 30 calls on the global queue
// reports how long until all 30 are answered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "develop/Bitmap.h"
#include "develop/FastPreview.h"
#include "develop/PreviewFiles.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Encode.h"
#include "imaging/resample/Resample.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace orv;

struct Files {
    test::TempHome home;
    fs::path tiff, dng;
    Files() {
        const imaging::Image neg = test::syntheticNegative(6000, 4000);
        tiff = test::writeTiff(home.dir("neg") / "negativo.tif", neg, test::TiffFixture{});
        dng = test::writeDng(home.dir("neg") / "negativo.dng", neg);
    }
};
Files& files() {
    static Files f;
    return f;
}

develop::FastPreviewRequest typicalRequest(const fs::path& path) {
    develop::FastPreviewRequest r;
    r.path = path.string();
    r.filmStock = "generic";
    r.isNegative = true;
    // What the page sends while a slider is dragged: a preview size and no
    // draft flag, so a draft (inline JPEG at 0.78).
    r.previewMaxDim = 1600;
    r.maxW = 1600;
    r.maxH = 1000;
    // Slider values as the page sends them: exposure in ±5, contrast,
    // highlights and shadows in ±2, saturation in ±1 (larger values saturate
    // the slider curves or blow colours far out of range).
    r.params = {{"exposure", 0.2}, {"contrast", 0.3}, {"highlights", -0.5}, {"shadows", 0.4},
                {"saturation", 0.15}, {"temperature", 6100}, {"tint", 4}};
    return r;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The baseline: a plain JPEG encode (quality 0.92) of a 1600 × 1000 picture.
double jpegEncodeMs() {
    static const double value = [] {
        const imaging::Image pic = imaging::lanczos(test::gradientImage(1600, 1000), 1600, 1000);
        imaging::EncodeOptions o;
        o.quality = 0.92;
        std::vector<double> t;
        for (int i = 0; i < 30; ++i) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(imaging::encodeImage(pic, o));
            t.push_back(ms(Clock::now() - t0));
        }
        return percentile(t, 0.5);
    }();
    return value;
}

enum class Mode { Cold, Warm, Slider };

void run(benchmark::State& state, bool dng, Mode mode, int calls) {
    const fs::path& path = dng ? files().dng : files().tiff;
    const double baseline = jpegEncodeMs();
    for (auto _ : state) {
        engine::ImageProcessor engine;
        develop::PreviewFileStore previas(files().home.dir("previas"));
        develop::FastPreviewPlaces places{&previas, files().home.dir("thumbs")};
        auto r = typicalRequest(path);
        if (mode != Mode::Cold) develop::renderFastPreview(engine, r, places);  // fills the caches
        std::vector<double> t;
        for (int i = 0; i < calls; ++i) {
            if (mode == Mode::Cold) engine.clearPreviewCache();
            if (mode == Mode::Slider) r.params["exposure"] = 0.2 + 0.01 * (i + 1);
            const auto t0 = Clock::now();
            const std::string reply = develop::renderFastPreview(engine, r, places);
            t.push_back(ms(Clock::now() - t0));
            if (reply.find("\"error\"") != std::string::npos) state.SkipWithError(reply.c_str());
        }
        state.counters["p50_ms"] = percentile(t, 0.5);
        state.counters["p95_ms"] = percentile(t, 0.95);
        state.counters["jpeg_encode_ms"] = baseline;
        state.counters["p50_over_encode"] = percentile(t, 0.5) / baseline;
        state.counters["p95_over_encode"] = percentile(t, 0.95) / baseline;
    }
}

void Burst(benchmark::State& state, bool dng) {
    const fs::path& path = dng ? files().dng : files().tiff;
    for (auto _ : state) {
        engine::ImageProcessor engine;
        develop::PreviewFileStore previas(files().home.dir("previas"));
        develop::FastPreviewPlaces places{&previas, files().home.dir("thumbs")};
        auto r = typicalRequest(path);
        develop::renderFastPreview(engine, r, places);
        std::mutex mu;
        std::condition_variable cv;
        int answered = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < 30; ++i) {
            r.params["exposure"] = 0.2 + 0.01 * i;
            platform::GlobalQueue::shared().async(platform::QoS::userInteractive, [&, r] {
                develop::RenderSlot slot;
                benchmark::DoNotOptimize(develop::renderFastPreview(engine, r, places));
                std::lock_guard lk(mu);
                ++answered;
                cv.notify_all();
            });
        }
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return answered == 30; });
        state.counters["all_30_answered_ms"] = ms(Clock::now() - t0);
        state.counters["jpeg_encode_ms"] = jpegEncodeMs();
    }
}

}  // namespace

BENCHMARK_CAPTURE(run, tiff_cold, false, Mode::Cold, 10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, tiff_warm, false, Mode::Warm, 30)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, tiff_slider, false, Mode::Slider, 30)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, dng_cold, true, Mode::Cold, 10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, dng_warm, true, Mode::Warm, 30)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, dng_slider, true, Mode::Slider, 30)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Burst, tiff_burst30, false)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
