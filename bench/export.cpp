// Full-size export of a generated 24-megapixel negative (decode, density
// conversion, a typical edit, sharpening, write) to JPEG and to 16-bit TIFF,
// next to `vips copy` of an already-positive image of the same size into the
// same format (x_vips; x_vips_cpu in CPU time, steadier on a busy machine),
// the two run in turn in every iteration. vips comes from scripts/bench.sh
// and is only a yardstick.
#include "bench/typical_export.h"
#include "bench/warm_copy.h"

#include "imaging/codec/Encode.h"
#include "tests/support/fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kW = orv::bench::kExportW, kH = orv::bench::kExportH;

struct World {
    orv::bench::NegativeFolder folder;
    fs::path dir = folder.dir, negative = folder.negative, positive16 = dir / "positive.tif";
    bool haveVips = std::system("command -v vips >/dev/null 2>&1") == 0;
    World() {
        orv::imaging::writeImageFile(orv::test::gradientImage(kW, kH), positive16,
                                     {.format = orv::imaging::EncodeFormat::Tiff16});
    }
};

World& world() {
    static World w;
    return w;
}

// One `vips copy` into `target`: wall seconds, and its CPU seconds in `cpu`.
double vipsCopy(const std::string& target, double& cpu) {
    const std::string cmd = "vips copy " + world().positive16.string() + " " + (world().dir / target).string();
    const double c0 = orv::bench::cpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) return 0;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu = orv::bench::cpuSeconds(RUSAGE_CHILDREN) - c0;
    return s;
}

// Each iteration times one export and, right after it, one `vips copy` to
// the same format, so a machine whose load drifts weighs both alike.
void exportTo(benchmark::State& state, const std::string& format, const std::string& vipsTarget) {
    const auto o = orv::bench::typicalExport(world().negative.string(), format);
    const fs::path dest = world().dir / ("out." + orv::output::exportExtension(format));
    double total = 0, cpuTotal = 0, vipsTotal = 0, vipsCpuTotal = 0;
    for (auto _ : state) {
        const double c0 = orv::bench::cpuSeconds();
        auto t0 = Clock::now();
        auto reply = orv::output::runPhotoExport(o, dest, false);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        cpuTotal += orv::bench::cpuSeconds() - c0;
        if (!reply.contains("exported")) state.SkipWithError("export failed");
        state.SetIterationTime(s);
        total += s;
        if (world().haveVips) {
            double vipsCpu = 0;
            vipsTotal += vipsCopy(vipsTarget, vipsCpu);
            vipsCpuTotal += vipsCpu;
        }
    }
    if (vipsTotal > 0) {
        state.counters["x_vips"] = total / vipsTotal;
        state.counters["x_vips_cpu"] = cpuTotal / std::max(vipsCpuTotal, 1e-9);
        state.counters["vips_ms"] = 1e3 * vipsTotal / double(state.iterations());
    }
}

void BM_ExportFullJpeg(benchmark::State& state) { exportTo(state, "jpeg", "v.jpg[Q=90]"); }
void BM_ExportFullTiff16(benchmark::State& state) { exportTo(state, "tiff", "v.tif"); }

BENCHMARK(BM_ExportFullJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ExportFullTiff16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
