// Full-size export of a generated 24-megapixel negative (decode, density
// conversion, a typical edit, sharpening, write) to JPEG and to 16-bit TIFF,
// next to `vips copy` of an already-positive image of the same size into the
// same format (x_vips), measured in the same run. vips comes from
// scripts/bench.sh and is only a yardstick.
#include "bench/typical_export.h"

#include "imaging/codec/Encode.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kW = orv::bench::kExportW, kH = orv::bench::kExportH;

struct World {
    std::unique_ptr<orv::test::TempHome> home;
    fs::path dir, negative, positive16, positiveJpeg;
    double vipsJpegSeconds = 0, vipsTiffSeconds = 0;
};

World& world() {
    static World w = [] {
        World w;
        w.home = std::make_unique<orv::test::TempHome>();
        w.dir = w.home->dir("bench");
        w.negative = w.dir / "negative.tif";
        orv::test::writeTiff(w.negative, orv::test::syntheticNegative(kW, kH));
        const orv::imaging::Image positive = orv::test::gradientImage(kW, kH);
        w.positive16 = w.dir / "positive.tif";
        orv::imaging::writeImageFile(positive, w.positive16, {.format = orv::imaging::EncodeFormat::Tiff16});
        if (std::system("command -v vips >/dev/null 2>&1") == 0) {
            auto timed = [](const std::string& cmd) {
                double best = 1e9;
                for (int i = 0; i < 3; ++i) {
                    auto t0 = Clock::now();
                    if (std::system(cmd.c_str()) != 0) return 0.0;
                    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
                }
                return best;
            };
            w.vipsJpegSeconds = timed("vips copy " + w.positive16.string() + " " + (w.dir / "v.jpg[Q=90]").string());
            w.vipsTiffSeconds = timed("vips copy " + w.positive16.string() + " " + (w.dir / "v.tif").string());
        }
        return w;
    }();
    return w;
}

void exportTo(benchmark::State& state, const std::string& format, double vipsSeconds) {
    const auto o = orv::bench::typicalExport(world().negative.string(), format);
    const fs::path dest = world().dir / ("out." + orv::output::exportExtension(format));
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto reply = orv::output::runPhotoExport(o, dest, {}, false);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!reply.contains("exported")) state.SkipWithError("export failed");
        state.SetIterationTime(s);
        total += s;
    }
    if (vipsSeconds > 0) state.counters["x_vips"] = total / double(state.iterations()) / vipsSeconds;
}

void BM_ExportFullJpeg(benchmark::State& state) { exportTo(state, "jpeg", world().vipsJpegSeconds); }
void BM_ExportFullTiff16(benchmark::State& state) { exportTo(state, "tiff", world().vipsTiffSeconds); }

BENCHMARK(BM_ExportFullJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportFullTiff16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
