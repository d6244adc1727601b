// Import of a folder of generated negatives into an empty catalog — decode at
// thumbnail size, classify, convert, write the 680-pixel thumbnail, read the
// metadata, commit the record — next to vipsthumbnail making 680-pixel
// thumbnails of the same files in the same run (one process per core, as
// many files each). The figure is the ratio of photos per second.
//
// ORV_BENCH_JPEGS (200) 24-megapixel JPEG negatives and ORV_BENCH_DNGS (50)
// DNGs are made once per run; the files of a kind are links to one made file,
// so the disk holds one of each while every path is read on its own.
//
// The large-scan case imports ORV_BENCH_SCANS (8) 9000 x 6000 16-bit TIFF
// negatives in a fresh process of its own, so its peak resident memory is the
// import's alone; that peak is reported next to the peak of a fresh process
// that decodes one of the files whole into floats (peak_ratio), and its
// photos per second next to vipsthumbnail on the same files. With
// ORV_BENCH_SCAN_DIR the scans are made in (or reused from) that folder and
// kept, so the same import can be tried through orv-dispatch.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/ImageProcessor.h"
#include "imaging/Parallel.h"
#include "imaging/codec/Decode.h"
#include "library/Catalog.h"
#include "library/import/Importer.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace orv;

namespace {

int envInt(const char* name, int def) {
    const char* v = std::getenv(name);
    return v && *v ? std::max(0, std::atoi(v)) : def;
}

imaging::Image encodedNegative(int w, int h) {
    imaging::Image n = test::syntheticNegative(w, h);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = n.pixel(x, y);
                for (int c = 0; c < 3; ++c) p[c] = p[c] <= 0.0031308f ? 12.92f * p[c] : 1.055f * std::pow(p[c], 1 / 2.4f) - 0.055f;
            }
    });
    return n;
}

struct Corpus {
    test::TempHome home;
    std::vector<std::string> files;
    Corpus() {
        const fs::path dir = home.dir("Carrete bench");
        const int jpegs = envInt("ORV_BENCH_JPEGS", 200), dngs = envInt("ORV_BENCH_DNGS", 50);
        if (jpegs > 0) {
            const fs::path one = test::writeJpeg(home.dir("src") / "neg.jpg", encodedNegative(6000, 4000), {.quality = 90});
            for (int i = 0; i < jpegs; ++i) {
                fs::path p = dir / ("neg_" + std::to_string(i) + ".jpg");
                fs::create_hard_link(one, p);
                files.push_back(p.string());
            }
        }
        if (dngs > 0) {
            const fs::path one = test::writeDng(home.dir("src") / "neg.dng", test::syntheticNegative(6000, 4000));
            for (int i = 0; i < dngs; ++i) {
                fs::path p = dir / ("raw_" + std::to_string(i) + ".dng");
                fs::create_hard_link(one, p);
                files.push_back(p.string());
            }
        }
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

// An importer over an empty catalog in a data folder emptied first.
library::CatalogOptions emptiedCatalog() {
    fs::remove_all(platform::dataDir());
    library::CatalogOptions o;
    o.systemLog = [](const std::string&) {};
    return o;
}

struct FreshImport {
    engine::ImageProcessor engine;
    library::Catalog catalog{emptiedCatalog()};
    library::Importer importer{catalog, engine, {.systemLog = [](const std::string&) {}}};
    FreshImport() { catalog.loadCatalogFromDisk(); }
};

struct ScanCorpus {
    test::TempHome home;
    std::vector<std::string> files;
    ScanCorpus() {
        const char* keep = std::getenv("ORV_BENCH_SCAN_DIR");
        const fs::path dir = keep && *keep ? fs::path(keep) : home.dir("Carrete escaneos");
        fs::create_directories(dir);
        const fs::path one = dir / "scan_0.tif";
        if (!fs::exists(one))
            test::writeTiff(one, encodedNegative(9000, 6000), {.bits = 16, .rowsPerStrip = 16});
        files.push_back(one.string());
        for (int i = 1; i < envInt("ORV_BENCH_SCANS", 8); ++i) {
            const fs::path p = dir / ("scan_" + std::to_string(i) + ".tif");
            if (!fs::exists(p)) fs::create_hard_link(one, p);
            files.push_back(p.string());
        }
    }
};

ScanCorpus& scanCorpus() {
    static ScanCorpus c;
    return c;
}

// Runs this program again with `args` and answers its peak resident memory in
// bytes and its wall time in seconds (peak 0 when it failed).
std::pair<double, double> runChild(const std::vector<std::string>& args) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> all = {"/proc/self/exe"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {ok ? double(use.ru_maxrss) * 1024.0 : 0.0, secs};
}

int importChild(const std::vector<std::string>& files) {
    FreshImport fresh;
    bool ok = false;
    fresh.importer.importFiles({.paths = files, .modo = "auto"},
                         {.reply = [&](std::string r) { ok = r.find("\"failed\":[]") != std::string::npos; }});
    return ok ? 0 : 1;
}

int fullDecodeChild(const std::string& file) {
    imaging::DecodeOptions o;
    o.color = imaging::DecodeOptions::Color::LinearP3;
    auto d = imaging::decodeFile(file, o);
    return d && !d->image.empty() ? 0 : 1;
}

// The import of the scans in a process of its own, beside one file's full
// float decode in another.
void ScanImport(benchmark::State& state) {
    ScanCorpus& c = scanCorpus();
    double peak = 0, decodePeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        decodePeak = runChild({"--decode-child", c.files.front()}).first;
        state.ResumeTiming();
        std::vector<std::string> args = {"--import-child"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        auto [rss, secs] = runChild(args);
        state.SetIterationTime(secs);
        peak = rss;
    }
    if (peak <= 0 || decodePeak <= 0) state.SkipWithError("the import or the full decode failed");
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["full_decode_peak_MB"] = decodePeak / 1e6;
    state.counters["peak_ratio"] = decodePeak > 0 ? peak / decodePeak : 0;
    state.SetItemsProcessed(state.iterations() * std::int64_t(c.files.size()));
}

void Import(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        FreshImport fresh;
        state.ResumeTiming();
        std::size_t made = 0;
        fresh.importer.importFiles({.paths = c.files, .modo = "auto"},
                             {.reply = [&](std::string r) { made = r.size(); }});
        benchmark::DoNotOptimize(made);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(c.files.size()));
}

// vipsthumbnail over the same files: one process per core, the files dealt
// out in turn, each writing its thumbnail to a folder of its own.
void runVipsthumbnail(benchmark::State& state, const std::vector<std::string>& files, const fs::path& out) {
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0) {
        state.SkipWithError("vipsthumbnail is not installed (scripts/bench.sh installs libvips-tools)");
        return;
    }
    const unsigned procs = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        std::vector<pid_t> pids;
        for (unsigned k = 0; k < procs; ++k) {
            std::vector<std::string> args = {"vipsthumbnail", "-s", "680", "-o", (out / "%s.jpg[Q=75]").string()};
            for (std::size_t i = k; i < files.size(); i += procs) args.push_back(files[i]);
            if (args.size() == 5) continue;
            const pid_t pid = fork();
            if (pid == 0) {
                std::vector<char*> argv;
                for (auto& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                execvp(argv[0], argv.data());
                _exit(127);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(files.size()));
}

void Vipsthumbnail(benchmark::State& state) {
    Corpus& c = corpus();
    runVipsthumbnail(state, c.files, c.home.dir("vips-out"));
}

void ScanVipsthumbnail(benchmark::State& state) {
    ScanCorpus& c = scanCorpus();
    runVipsthumbnail(state, c.files, c.home.dir("vips-scan-out"));
}

}  // namespace

BENCHMARK(Vipsthumbnail)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(Import)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(ScanVipsthumbnail)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(ScanImport)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--import-child")
        return importChild(std::vector<std::string>(argv + 2, argv + argc));
    if (argc == 3 && std::string(argv[1]) == "--decode-child") return fullDecodeChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
