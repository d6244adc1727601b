// Preview base and faithful previews of a generated 6000 × 4000 negative, as a
// 16-bit TIFF and as a DNG: cold previews at base 1600 and 4096, a warm hit,
// a slider change (settings changed, linear pixels cached) and the faithful
// build, each next to the image core's plain reduced decode of the same file
// or a plain copy of the 1600-pixel buffer into a warm buffer measured in this run. Ratios are
// printed at the end; every row also reports the process's peak resident
// memory and the bytes the engine's preview caches hold afterwards.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/warm_copy.h"
#include "engine/ImageProcessor.h"
#include "engine/preview/Faithful.h"
#include "engine/preview/PreviewBase.h"
#include "engine/preview/PreviewKeys.h"
#include "imaging/Parallel.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "tests/engine/density_fixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
using engine::ImageProcessor;
using engine::PreviewRequest;

// Generates one 6000 × 4000 wedge negative and writes it both as a 16-bit TIFF with 64-row strips
// and as a DNG, inside a temporary home that lives as long as this struct, so both files stay on
// disk for the whole run.
struct Files {
    test::TempHome home;
    std::string tiff, dng;
    Files() {
        const auto dir = home.dir("bench");
        const imaging::Image neg = test::makeWedgeNegative(6000, 4000);
        tiff = test::writeTiff(dir / "neg.tif", neg, {.bits = 16, .rowsPerStrip = 64}).string();
        dng = test::writeDng(dir / "neg.dng", neg).string();
    }
};
// The function-local static builds the files on the first call only; every benchmark then reads
// the same two files.
Files& files() {
    static Files f;
    return f;
}
// Index 0 selects the TIFF and any other value selects the DNG, matching the first argument of
// each registered benchmark.
const std::string& fileOf(int which) { return which == 0 ? files().tiff : files().dng; }

// Reads ru_maxrss as kilobytes, so 2048000 becomes 2000 MB. It then sums the weights of the
// preview, linear-pixel and fiel caches, weighting each linear entry by its image's cached bytes,
// and reports the total in mebibytes.
void report(benchmark::State& state, ImageProcessor& e) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peakMB"] = double(ru.ru_maxrss) / 1024.0;
    const double held = e.withRenderCaches([](engine::RenderCaches& c) {
        const auto linear = [](const engine::LinearPixels& l) { return engine::cachedBytes(l.image); };
        return double(c.preview.totalWeight(engine::cachedBytes) + c.linearPix.totalWeight(linear) +
                      c.fiel.totalWeight(engine::cachedBytes));
    });
    state.counters["cachedMB"] = held / (1 << 20);
}

PreviewRequest request(int which, double base) {
    PreviewRequest r;
    r.path = fileOf(which);
    r.filmStock = "generic";
    r.baseMaxDim = base;
    return r;
}

// The decode size comes from previewDecodeSize for the same base, so the baseline decodes at the
// maxDim a preview at that base would use. Argument 0 selects the file and argument 1 gives the
// base.
void PlainDecode(benchmark::State& state) {
    const double d = engine::previewDecodeSize(double(state.range(1)), std::nullopt);
    for (auto _ : state) {
        auto img = imaging::decodeImage(fileOf(int(state.range(0))), {.maxDim = int(d)});
        benchmark::DoNotOptimize(img);
    }
}

// The preview cache is emptied at the start of every timed iteration, so each previewBase call
// starts from the file. The clear itself falls inside the timing.
void ColdPreview(benchmark::State& state) {
    ImageProcessor e;
    for (auto _ : state) {
        e.clearPreviewCache();
        auto img = engine::previewBase(e, request(int(state.range(0)), double(state.range(1))));
        benchmark::DoNotOptimize(img);
    }
    report(state, e);
}

// One untimed call fills the caches, so every timed call repeats an identical request against warm
// caches.
void WarmHit(benchmark::State& state) {
    ImageProcessor e;
    const auto r = request(int(state.range(0)), 1600);
    engine::previewBase(e, r);
    for (auto _ : state) {
        auto img = engine::previewBase(e, r);
        benchmark::DoNotOptimize(img);
    }
    report(state, e);
}

// 1600 × 1067 is the 6000 × 4000 frame scaled to a 1600-pixel long side (4000 × 1600 / 6000 =
// 1066.7). This copy is the baseline for SliderChange.
void PlainCopy1600(benchmark::State& state) {
    const imaging::Image src = imaging::Image::filled(1600, 1067, 0.2f, 0.4f, 0.6f);
    orv::bench::WarmCopy copy(src);
    for (auto _ : state) copy.copy();
}

void SliderChange(benchmark::State& state) {
    ImageProcessor e;
    const auto r = request(int(state.range(0)), 1600);
    engine::previewBase(e, r);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine::DensityConvParams p;
        // Exposure alternates between +20 (odd steps) and -20 (even steps), so each iteration's
        // settings differ from the previous ones while the cached linear pixels stay usable. The
        // setConvParams call is kept outside the timing.
        p.exposure = (++step % 2) ? 20 : -20;
        e.setConvParams(r.path, p);
        state.ResumeTiming();
        auto img = engine::previewBase(e, r);
        benchmark::DoNotOptimize(img);
    }
    report(state, e);
}

void FaithfulBuild(benchmark::State& state) {
    ImageProcessor e;
    const std::string& path = fileOf(int(state.range(0)));
    for (auto _ : state) {
        e.clearPreviewCache();
        // The cache is cleared first so each build starts cold. The fixed Iterations(3) puts
        // "iterations:3" into this run's name, which Finalize must spell the same way.
        auto r = engine::previewBaseFiel(e, path, "generic", true, std::nullopt, 0, 1600, 2);
        benchmark::DoNotOptimize(r);
    }
    report(state, e);
}

// Collects real times so the ratios can be printed beside the table.
class RatioReporter : public orv::bench::RatioReporter {
public:
    // Looks up each pair by its full run name, including the "/real_time" suffix that UseRealTime
    // adds. Renaming or re-registering a benchmark silently drops its ratio line.
    void Finalize() override {
        ConsoleReporter::Finalize();
        const char* kinds[] = {"tiff", "dng"};
        for (int k = 0; k < 2; ++k) {
            const std::string f = std::to_string(k);
            ratio(std::string(kinds[k]) + " cold 1600 / plain decode", "ColdPreview/" + f + "/1600/real_time",
                  "PlainDecode/" + f + "/1600/real_time");
            ratio(std::string(kinds[k]) + " cold 4096 / plain decode", "ColdPreview/" + f + "/4096/real_time",
                  "PlainDecode/" + f + "/4096/real_time");
            ratio(std::string(kinds[k]) + " slider 1600 / plain copy", "SliderChange/" + f + "/real_time",
                  "PlainCopy1600/real_time");
            ratio(std::string(kinds[k]) + " faithful build / plain decode 4096", "FaithfulBuild/" + f + "/iterations:3/real_time",
                  "PlainDecode/" + f + "/4096/real_time");
        }
    }

private:
    void ratio(const std::string& what, const std::string& a, const std::string& b) {
        // A run filtered out with --benchmark_filter leaves its name absent, and the ratio is then
        // skipped.
        if (!times.count(a) || !times.count(b)) return;
        std::printf("ratio  %-40s %6.2f\n", what.c_str(), times[a] / times[b]);
    }
};

}  // namespace

// ArgsProduct yields four runs: file 0 and 1, each at base 1600 and 4096.
BENCHMARK(PlainDecode)->ArgsProduct({{0, 1}, {1600, 4096}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ColdPreview)->ArgsProduct({{0, 1}, {1600, 4096}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WarmHit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlainCopy1600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SliderChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FaithfulBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    files();  // written before any timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
