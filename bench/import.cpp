// Import of a folder of generated negatives into an empty catalog — decode at
// thumbnail size, classify, convert, write the 680-pixel thumbnail, read the
// metadata, commit the record — next to vipsthumbnail making 680-pixel
// thumbnails of the same files in the same run (one process per core, as
// many files each). The figure is the ratio of photos per second.
//
// ORV_BENCH_JPEGS (200) 24-megapixel JPEG negatives and ORV_BENCH_DNGS (50)
// DNGs are made once per run; the files of a kind are links to one made file,
// so the disk holds one of each while every path is read on its own.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/ImageProcessor.h"
#include "imaging/Parallel.h"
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

void Import(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(platform::dataDir());
        engine::ImageProcessor engine;
        library::CatalogOptions o;
        o.systemLog = [](const std::string&) {};
        library::Catalog catalog(std::move(o));
        catalog.loadCatalogFromDisk();
        library::Importer importer(catalog, engine, {.systemLog = [](const std::string&) {}});
        state.ResumeTiming();
        std::size_t made = 0;
        importer.importFiles({.paths = c.files, .modo = "auto"},
                             {.reply = [&](std::string r) { made = r.size(); }});
        benchmark::DoNotOptimize(made);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(c.files.size()));
}

// vipsthumbnail over the same files: one process per core, the files dealt
// out in turn, each writing its thumbnail to a folder of its own.
void Vipsthumbnail(benchmark::State& state) {
    Corpus& c = corpus();
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0) {
        state.SkipWithError("vipsthumbnail is not installed (scripts/bench.sh installs libvips-tools)");
        return;
    }
    const unsigned procs = std::max(1u, std::thread::hardware_concurrency());
    const fs::path out = c.home.dir("vips-out");
    for (auto _ : state) {
        std::vector<pid_t> pids;
        for (unsigned k = 0; k < procs; ++k) {
            std::vector<std::string> args = {"vipsthumbnail", "-s", "680", "-o", (out / "%s.jpg[Q=75]").string()};
            for (std::size_t i = k; i < c.files.size(); i += procs) args.push_back(c.files[i]);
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
    state.SetItemsProcessed(state.iterations() * std::int64_t(c.files.size()));
}

}  // namespace

BENCHMARK(Vipsthumbnail)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(Import)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
