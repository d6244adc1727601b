// The first develop view of a photo nobody has shown yet: the page's first
// full render (box 1600 × 1000, preview size 1600, no draft, no faithful
// base) of a grainy 6000 × 4000 negative as a JPEG, a 16-bit TIFF and a DNG,
// each time on a fresh engine that holds nothing of the file, as when a
// photo is opened for the first time. The baseline, in the same run, is a
// plain decode of the same file at the preview's decode size. The figure is
// the ratio first view / plain decode; the same ratio from two builds says
// what a change costs the first view. A first look converted before the
// photo's analysis is measured is followed by the page's next render, which
// waits for that measurement: OwnPicture times both, until the photo's own
// picture is shown.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/ratio_reporter.h"
#include "develop/FastPreview.h"
#include "develop/PreviewFiles.h"
#include "engine/ImageProcessor.h"
#include "engine/preview/PreviewKeys.h"
#include "imaging/codec/Decode.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/grainy_negative.h"

namespace fs = std::filesystem;

namespace {

using namespace orv;

constexpr const char* kKinds[] = {"jpeg", "tiff", "dng"};
constexpr int kRuns = 8;

struct Files {
    test::TempHome home;
    fs::path file[3];
    Files() {
        const imaging::Image neg = test::grainyNegative(6000, 4000);
        const fs::path dir = home.dir("neg");
        file[0] = test::writeJpeg(dir / "grano.jpg", neg, {.quality = 95});
        file[1] = test::writeTiff(dir / "grano.tif", neg, {.bits = 16, .rowsPerStrip = 64});
        file[2] = test::writeDng(dir / "grano.dng", neg);
    }
};
Files& files() {
    static Files f;
    return f;
}

develop::FastPreviewRequest firstView(const fs::path& path) {
    develop::FastPreviewRequest r;
    r.path = path.string();
    r.filmStock = "generic";
    r.isNegative = true;
    r.previewMaxDim = 1600;
    r.maxW = 1600;
    r.maxH = 1000;
    r.draft = false;
    return r;
}

void PlainDecode(benchmark::State& state) {
    const fs::path& path = files().file[state.range(0)];
    const double d = engine::previewDecodeSize(1600, std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(imaging::decodeImage(path, {.maxDim = int(d)}));
}

// Each run on a fresh engine. With `untilOwn`, a first look is followed by
// the page's next render, which waits for the photo's measured analysis.
void firstRenders(benchmark::State& state, bool untilOwn) {
    const fs::path& path = files().file[state.range(0)];
    develop::PreviewFileStore previas(files().home.dir("previas"));
    const develop::FastPreviewPlaces places{&previas, files().home.dir("thumbs")};
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<engine::ImageProcessor>();
        state.ResumeTiming();
        std::string reply = develop::renderFastPreview(*engine, firstView(path), places);
        if (untilOwn && reply.find("\"provisional\":true") != std::string::npos)
            reply = develop::renderFastPreview(*engine, firstView(path), places);
        if (reply.find("\"error\"") != std::string::npos) state.SkipWithError(reply.c_str());
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}

void FirstView(benchmark::State& state) { firstRenders(state, false); }

// How long until the photo's own picture (with its measured analysis) is shown.
void OwnPicture(benchmark::State& state) { firstRenders(state, true); }

class Ratios : public orv::bench::RatioReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (int k = 0; k < 3; ++k) {
            const std::string run = "/" + std::to_string(k) + "/iterations:" + std::to_string(kRuns) + "/real_time";
            const std::string a = "FirstView" + run, b = "PlainDecode" + run;
            if (times.count(a) && times.count(b))
                std::printf("ratio  %-4s first view / plain decode %6.2f\n", kKinds[k], times[a] / times[b]);
            if (const std::string o = "OwnPicture" + run; times.count(o) && times.count(b))
                std::printf("ratio  %-4s own picture / plain decode %6.2f\n", kKinds[k], times[o] / times[b]);
        }
    }
};

}  // namespace

BENCHMARK(PlainDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);
BENCHMARK(FirstView)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);
BENCHMARK(OwnPicture)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    files();  // written before any timing starts
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
