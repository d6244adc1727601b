// A cold start next to a warm one: the program is started anew after a spell
// of idle and exports a generated 24-megapixel negative with the typical edit
// (JPEG), then exports it again three times in the same process. Reported:
// the first export's time over the best warm one (x_warm, the figure that
// matters; x_warm_worst the worst start), both in milliseconds, the kernel
// CPU time of the first, and the same ratio in CPU time (x_warm_cpu).
//
// Why idle: a program started right after another has exited finds that
// one's memory back in the kernel's free lists in whole 2 MiB pages; after a
// pause the page cache and the other programs of the machine have taken and
// split them, and whatever the new process asks of the kernel then costs what
// it costs a user who opens the application in the morning. Photographers
// export after a while in the application, not straight after the last
// export; the benchmark waits ORV_BENCH_IDLE_SECONDS (5 by default, shorter
// than a real pause but enough on a busy machine for the memory to be taken
// and split, and short enough to repeat) before each start.
//
// The child is this same program started with --cold-child, so the export
// code measured is exactly the one the export benchmark times.
#include "bench/typical_export.h"
#include "imaging/PixelMemory.h"


#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct CpuTimes {
    double kernel = 0, total = 0;
};

CpuTimes cpuTimes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double kernel = double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec);
    return {kernel, kernel + double(u.ru_utime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec)};
}

// ORV_BENCH_STAGES=1: each export of the child runs in its steps, each step's
// wall, CPU and kernel time, page faults and fresh pool blocks printed to
// stderr (where a cold start loses its time), then what the pool keeps.
struct Stamp {
    Clock::time_point t;
    CpuTimes c;
    long faults;
    std::size_t mapped;
};

Stamp stamp() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {Clock::now(), cpuTimes(), u.ru_minflt, orv::imaging::pixelPoolStats().mapped};
}

void report(const char* step, const Stamp& a, const Stamp& b) {
    std::fprintf(stderr, "  %-8s wall %7.1f ms  cpu %7.1f ms  kernel %7.1f ms  faults %7ld  new blocks %zu\n", step,
                 1e3 * std::chrono::duration<double>(b.t - a.t).count(), 1e3 * (b.c.total - a.c.total),
                 1e3 * (b.c.kernel - a.c.kernel), b.faults - a.faults, b.mapped - a.mapped);
}

bool stagedExport(const orv::output::ExportPhotoOptions& o, const fs::path& dest) {
    using namespace orv::output;
    const Stamp s0 = stamp();
    auto base = renderExportBase(o);  // decode, analysis, conversion
    const Stamp s1 = stamp();
    if (!base) return false;
    auto developed = developExportBase(o, std::move(*base), o.params);
    const Stamp s2 = stamp();
    if (!developed) return false;
    FinishedImage finished = finishExportImage(std::move(*developed), o);
    const Stamp s3 = stamp();
    const bool written = !exportImage(std::move(finished.image), dest, o.format, finished.quality, o.colorSpace);
    const Stamp s4 = stamp();
    report("base", s0, s1);
    report("develop", s1, s2);
    report("finish", s2, s3);
    report("write", s3, s4);
    report("total", s0, s4);
    std::fprintf(stderr, "  pool keeps %.0f MB\n", double(orv::imaging::pixelPoolStats().keptBytes) / (1 << 20));
    return written;
}

// One cold export, then three warm ones; prints the cold and the best warm
// wall time, the cold kernel time, and the cold and the best warm CPU time
// (user and kernel, all threads: steadier than wall time on a busy machine).
int runChild(const std::string& negative, const std::string& dir) {
    const auto o = orv::bench::typicalExport(negative, "jpeg");
    const fs::path dest = fs::path(dir) / "cold.jpg";
    const bool staged = std::getenv("ORV_BENCH_STAGES") != nullptr;
    auto once = [&](CpuTimes& spent) {
        const CpuTimes c0 = cpuTimes();
        const auto t0 = Clock::now();
        if (staged) {
            if (!stagedExport(o, dest)) std::exit(2);
        } else if (!orv::output::runPhotoExport(o, dest, false).contains("exported")) {
            std::exit(2);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const CpuTimes c1 = cpuTimes();
        spent = {c1.kernel - c0.kernel, c1.total - c0.total};
        return wall;
    };
    CpuTimes coldCpu, warmCpu{1e9, 1e9}, spent;
    const double cold = once(coldCpu);
    double warm = 1e9;
    for (int i = 0; i < 3; ++i) {
        warm = std::min(warm, once(spent));
        warmCpu.total = std::min(warmCpu.total, spent.total);
    }
    std::printf("%.6f %.6f %.6f %.6f %.6f\n", cold, warm, coldCpu.kernel, coldCpu.total, warmCpu.total);
    return 0;
}

orv::bench::NegativeFolder& world() {
    static orv::bench::NegativeFolder folder;
    return folder;
}

double idleSeconds() {
    const char* s = std::getenv("ORV_BENCH_IDLE_SECONDS");
    return s ? std::max(0.0, std::atof(s)) : 5.0;
}

void BM_ColdExportJpeg(benchmark::State& state) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string cmd = "'" + self + "' --cold-child '" + world().negative.string() + "' '" +
                            world().dir.string() + "'";
    double coldTotal = 0, warmTotal = 0, kernelTotal = 0, coldCpuTotal = 0, warmCpuTotal = 0, worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds()));
        state.ResumeTiming();
        FILE* p = popen(cmd.c_str(), "r");
        double cold = 0, warm = 0, kernel = 0, coldCpu = 0, warmCpu = 0;
        const bool read = p && std::fscanf(p, "%lf %lf %lf %lf %lf", &cold, &warm, &kernel, &coldCpu, &warmCpu) == 5;
        const int status = p ? pclose(p) : -1;
        if (!read || status != 0 || !(warm > 0) || !(warmCpu > 0)) {
            state.SkipWithError("the fresh process did not export");
            return;
        }
        state.SetIterationTime(cold);
        coldTotal += cold;
        warmTotal += warm;
        kernelTotal += kernel;
        coldCpuTotal += coldCpu;
        warmCpuTotal += warmCpu;
        worst = std::max(worst, cold / warm);
    }
    const double n = double(state.iterations());
    state.counters["cold_ms"] = 1e3 * coldTotal / n;
    state.counters["warm_ms"] = 1e3 * warmTotal / n;
    state.counters["cold_kernel_s"] = kernelTotal / n;
    state.counters["x_warm"] = coldTotal / warmTotal;
    state.counters["x_warm_worst"] = worst;
    state.counters["x_warm_cpu"] = coldCpuTotal / warmCpuTotal;
}

BENCHMARK(BM_ColdExportJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--cold-child") == 0) return runChild(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
