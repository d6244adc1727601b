// A batch of generated 24-megapixel negatives (16-bit TIFFs and DNGs) with a
// typical edit to 2048-px JPEGs, "standard" sharpening and a copyright stamp:
// the batch (two photos in flight) next to the same photos exported one after
// another by the single-export path in the same run; the batch with a 300 KB
// size limit next to the unlimited batch; and copies of the originals next to
// `cp` of the same files. Photos per minute and peak RSS are reported.
// ORV_BENCH_PHOTOS sets the number of photos of each kind (default 12).
#include "output/BatchExport.h"
#include "output/ExportNaming.h"
#include "output/RawExport.h"
#include "output/SinglePhotoExport.h"

#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <cstdio>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orv;

constexpr int kW = 6000, kH = 4000;

struct World {
    std::unique_ptr<test::TempHome> home;
    fs::path dir;
    std::map<std::string, library::SharedRecord> records;
    std::vector<std::string> ids;
};

int photosOfEachKind() {
    const char* n = std::getenv("ORV_BENCH_PHOTOS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 12;
}

World& world() {
    static World w = [] {
        World w;
        w.home = std::make_unique<test::TempHome>();
        w.dir = w.home->dir("bench");
        const std::string edits =
            R"({"exposure":0.3,"contrast":0.3,"highlights":-0.6,"shadows":0.5,"temperature":5800,"vibrance":0.2,"clarity":0.2})";
        const imaging::Image negative = test::syntheticNegative(kW, kH);
        for (int i = 0; i < photosOfEachKind(); ++i) {
            for (const char* ext : {".tif", ".dng"}) {
                const std::string id = std::string(ext + 1) + std::to_string(i);
                const fs::path p = w.dir / (id + ext);
                if (ext == std::string(".tif")) test::writeTiff(p, negative);
                else test::writeDng(p, negative);
                w.records[id] = std::make_shared<const library::PhotoRecord>(boost::json::object{
                    {"id", id}, {"path", p.string()}, {"filename", p.filename().string()}, {"edits", edits}});
                w.ids.push_back(id);
            }
        }
        return w;
    }();
    return w;
}

output::BatchExportOptions batchOptions(const fs::path& folder) {
    output::BatchExportOptions o;
    o.photoIds = world().ids;
    o.look.format = "jpeg";
    o.look.quality = 0.9;
    o.look.colorSpace = "srgb";
    o.look.sharpen = "standard";
    o.look.copyright = "\xC2\xA9 Bench";
    o.look.resize.mode = "longedge";
    o.look.resize.longEdge = 2048;
    o.folder = folder;
    return o;
}

output::ExportEnvironment environment() {
    output::ExportEnvironment env;
    env.record = [](const std::string& id) { return world().records.at(id); };
    return env;
}

fs::path freshFolder(const std::string& name) {
    const fs::path d = world().dir / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The peak resident memory since the last resetPeakRss(), from the kernel's
// high-water mark (reset through clear_refs), so the figure belongs to the
// phase measured and not to the making of the fixtures.
void resetPeakRss() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
double peakRssMiB() {
    double kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
        std::fclose(f);
    }
    return kb / 1024.0;
}

// The same photos through the single export, one after another.
double sequentialSeconds() {
    const auto o = batchOptions(freshFolder("seq"));
    auto t0 = Clock::now();
    for (const auto& id : o.photoIds) {
        auto opts = *output::recordExportOptions(*world().records.at(id), o.look);
        const std::string name = output::exportBase(id) + ".jpg";
        output::runPhotoExport(opts, o.folder / name, false);
    }
    return seconds(t0);
}

void BM_BatchExport(benchmark::State& state) {
    world();
    resetPeakRss();
    const double sequential = sequentialSeconds();
    const double sequentialRss = peakRssMiB();
    double batchRss = 0;
    double batch = 0, limited = 0;
    std::size_t peakPixels = 0;
    for (auto _ : state) {
        resetPeakRss();
        auto t0 = Clock::now();
        auto r = output::runBatchExport(batchOptions(freshFolder("batch")), environment());
        batch = seconds(t0);
        batchRss = peakRssMiB();
        peakPixels = r.peakPixelBytes;
        if (r.exported != int(world().ids.size())) state.SkipWithError("batch export failed");
        auto o = batchOptions(freshFolder("limited"));
        o.look.fileSizeLimitKB = 300;
        t0 = Clock::now();
        output::runBatchExport(o, environment());
        limited = seconds(t0);
        state.SetIterationTime(batch);
    }
    const double n = double(world().ids.size());
    state.counters["photos_per_min"] = n / batch * 60;
    state.counters["seq_photos_per_min"] = n / sequential * 60;
    state.counters["x_sequential"] = batch / sequential;
    state.counters["limit_x_unlimited"] = limited / batch;
    state.counters["peak_pixels_MiB"] = double(peakPixels) / (1 << 20);
    state.counters["peak_rss_batch_MiB"] = batchRss;
    state.counters["peak_rss_seq_MiB"] = sequentialRss;
}

void BM_RawCopies(benchmark::State& state) {
    // The best of each, so a busy machine weighs on both alike.
    double copies = 1e9, cp = 1e9;
    for (auto _ : state) {
        output::RawExportOptions o{.photoIds = world().ids, .folder = freshFolder("raw")};
        auto t0 = Clock::now();
        auto r = output::runRawExport(o, environment());
        const double s = seconds(t0);
        copies = std::min(copies, s);
        if (r.exported != int(world().ids.size())) state.SkipWithError("copies failed");
        std::string cmd = "cp";
        for (const auto& id : world().ids) cmd += " '" + std::string(world().records.at(id)->at("path").as_string()) + "'";
        cmd += " '" + freshFolder("cp").string() + "'";
        t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
        cp = std::min(cp, seconds(t0));
        state.SetIterationTime(s);
    }
    // Throughput relative to cp: above 1 is faster than cp.
    state.counters["throughput_x_cp"] = cp / copies;
}

BENCHMARK(BM_BatchExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawCopies)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
