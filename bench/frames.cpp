// The frame tools on a generated 6000 × 4000 strip negative (a framed picture
// between opaque bands) with the engine's 4096-pixel preview base warm:
// detectFrameRect on the straight strip and on the strip turned 2 degrees
// (its second run reads a straightened 4096 base, warm after the first
// iteration), the automatic edge fix and the film-rectangle finder, next to
// Lanczos reductions of the cached base to 400 and 1600 pixels measured in
// the same run. Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "develop/AutoEdgeFix.h"
#include "develop/Reanalysis.h"
#include "engine/ImageProcessor.h"
#include "engine/frames/FrameDetect.h"
#include "engine/preview/PreviewBase.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/resample/Resample.h"
#include "library/Catalog.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/frame_fixtures.h"

namespace {

using namespace orv;
using engine::ImageProcessor;

// Builds a 6000 × 4000 scan whose picture runs from (600, 400) to (5400, 3600), which makes it
// 4800 × 3200, with 200 opaque rows and the given tilt in degrees.
test::FramedScan strip(double tilt) {
    test::FramedScan s;
    s.width = 6000, s.height = 4000;
    s.x0 = 600, s.y0 = 400, s.x1 = 5400, s.y1 = 3600;
    s.opaqueRows = 200;
    s.tiltDegrees = tilt;
    return s;
}

// Writes the three 16-bit TIFFs once, at 64 rows per strip. The third copies the straight strip
// with its table fields set and is read only by Finder.
struct Files {
    test::TempHome home;
    std::string straight, tilted, table;
    Files() {
        const auto dir = home.dir("bench");
        const test::TiffFixture tf{.bits = 16, .rowsPerStrip = 64};
        straight = test::writeTiff(dir / "strip.tif", test::framedNegative(strip(0)), tf).string();
        tilted = test::writeTiff(dir / "tilted.tif", test::framedNegative(strip(2)), tf).string();
        test::FramedScan t = strip(0);
        t.tableX0 = 400, t.tableY0 = 300;
        table = test::writeTiff(dir / "table.tif", test::framedNegative(t), tf).string();
    }
};
Files& files() {
    static Files f;
    return f;
}

// Asks the engine for the preview base at the long side that frame detection uses, so later calls
// on the same engine and path find it already made.
imaging::Image warmBase(ImageProcessor& e, const std::string& path) {
    engine::PreviewRequest rq;
    rq.path = path;
    rq.filmStock = "generic";
    rq.baseMaxDim = engine::frames::kFramePictureLongSide;
    return *engine::previewBase(e, rq);
}

// fitWithin scales the base to fit the long side given as the argument, so runs 400 and 1600 give
// two reductions of the straight strip's base.
void LanczosOfBase(benchmark::State& state) {
    ImageProcessor e;
    const imaging::Image base = warmBase(e, files().straight);
    const auto fit = imaging::fitWithin(base.width(), base.height(), double(state.range(0)));
    for (auto _ : state) {
        auto small = imaging::lanczos(base, fit.width, fit.height);
        benchmark::DoNotOptimize(small);
    }
}

// Argument 0 times the straight strip and 1 the tilted one. The base is warmed and one detection
// is run before the loop, so every timed call finds its caches filled.
void DetectFrame(benchmark::State& state) {
    ImageProcessor e;
    const std::string& path = state.range(0) ? files().tilted : files().straight;
    warmBase(e, path);
    // The first detection also makes (and caches) the straightened base.
    std::optional<engine::frames::FrameRect> r = engine::frames::detectFrameRect(e, path, "generic", 0, "black", 0, true);
    for (auto _ : state) {
        r = engine::frames::detectFrameRect(e, path, "generic", 0, "black", 0, true);
        benchmark::DoNotOptimize(r);
    }
    // Element 4 of the last result is reported as the angle, or -99 when no frame was found.
    state.counters["angle"] = r ? (*r)[4] : -99;
}

// Registers a single catalog record, id "s", for the straight strip and warms its base, so each
// timed call works on that record with the base already made.
void AutoEdgeFix(benchmark::State& state) {
    ImageProcessor e;
    library::Catalog catalog(library::CatalogOptions{.dataDir = files().home.dir("data"),
                                                     .systemLog = [](const std::string&) {}, .saveDelayMs = 60000});
    catalog.loadCatalogFromDisk();
    catalog.store().append({{"id", "s"}, {"path", files().straight}});
    warmBase(e, files().straight);
    for (auto _ : state) {
        auto reply = develop::autoEdgeFix(e, catalog, "s");
        benchmark::DoNotOptimize(reply);
    }
}

// The table file is decoded once before the loop, so only liveFilmRect on the decoded image is
// timed.
void Finder(benchmark::State& state) {
    const auto decoded = imaging::decodeLinearNegative(files().table, develop::kReanalysisDecode);
    std::optional<develop::FilmRect> r;
    for (auto _ : state) {
        r = develop::liveFilmRect(*decoded);
        benchmark::DoNotOptimize(r);
    }
    state.counters["found"] = r ? 1 : 0;
}

class RatioReporter : public orv::bench::RatioReporter {
public:
    // The keys match the registered names with UseRealTime. Each division is guarded, because
    // std::map::operator[] yields 0 for a run that was filtered out. For example, with only
    // DetectFrame run, reductions is 0 and the first ratio is skipped.
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double reductions = times["LanczosOfBase/400/real_time"] + times["LanczosOfBase/1600/real_time"];
        if (reductions > 0)
            std::printf("ratio  %-44s %6.2f  (goal <= 2)\n", "straight detection / reductions 400 + 1600",
                        times["DetectFrame/0/real_time"] / reductions);
        if (times["DetectFrame/0/real_time"] > 0)
            std::printf("ratio  %-44s %6.2f  (goal <= 2.5)\n", "tilted detection / straight detection",
                        times["DetectFrame/1/real_time"] / times["DetectFrame/0/real_time"]);
        if (reductions > 0)
            std::printf("ratio  %-44s %6.2f\n", "edge fix / reductions 400 + 1600",
                        times["AutoEdgeFix/real_time"] / reductions);
        // Finder's time is divided by 1000 and printed as milliseconds against a goal under 1.
        std::printf("finder %-44s %6.3f ms  (goal < 1)\n", "film rectangle of a 1200 decode",
                    times["Finder/real_time"] / 1000.0);
    }
};

}  // namespace

// These Arg values are the suffixes that Finalize looks up, so renaming or changing them breaks
// those lookups.
BENCHMARK(LanczosOfBase)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AutoEdgeFix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Finder)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Writing the TIFFs here keeps the file creation out of the first benchmark's timing.
    files();  // written before any timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
