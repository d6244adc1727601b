// Tethered ingest of one capture — wait for a complete file (less the 0.4 s
// stability sleep, which is a wait and not work), analyse inside the film
// rectangle, convert the 1000-pixel thumbnail, build the record — next to
// the forced import of the same file alone, in the same run. The figure is
// the ratio of the medians (tether / import) per kind of file, in wall time
// and in the processor time of the whole process (every thread's, so the
// work spread over the cores counts whole). The tether time is the time
// until the photo can be shown; for a capture filling the frame,
// `analysed` adds the photo's own analysis that follows it (and the
// thumbnail made again with it).
//
// ORV_BENCH_JPEGS (20) 24-megapixel JPEG negatives, on a light table (the
// film rectangle is measured) and filling the frame with grain (the photo's
// own analysis, from the 4096-pixel decode every other use of the photo
// reads), and ORV_BENCH_DNGS (10) DNGs filling the frame; the files of a
// kind are links to one made file. The burst case ingests
// ORV_BENCH_BURST_DNGS (20) DNGs through the one ingest worker in a process
// of its own and reports its peak resident memory.
//
// GrainyAnalysis prints how far an analysis measured on a 1200-pixel decode
// of a heavily grained 4800 x 3200 negative lies from the one of the
// 4096-pixel decode (base, black and white points, curves), beside the time
// of each; ORV_BENCH_GRAINY_OUT keeps that negative as a JPEG for
// orv-render.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "engine/ImageProcessor.h"
#include "engine/density/Analysis.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/Parallel.h"
#include "library/Catalog.h"
#include "library/import/Importer.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tether/Ingest.h"

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

int envInt(const char* name, int def) {
    const char* v = std::getenv(name);
    return v && *v ? std::max(0, std::atoi(v)) : def;
}

float encoded(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; }

// A negative on a light table, display-encoded for the JPEG writer.
imaging::Image encodedNegativeOnTable(int w, int h) {
    imaging::Image img = test::solidImage(w, h, 0.95f, 0.95f, 0.95f);
    const imaging::Image film = test::syntheticNegative(w * 7 / 8, h * 7 / 8);
    imaging::forEachRowBand(film.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < film.width(); ++x) {
                const float* s = film.pixel(x, y);
                float* d = img.pixel(x + w / 16, y + h / 16);
                for (int c = 0; c < 3; ++c) d[c] = encoded(s[c]);
            }
    });
    return img;
}

// A colour negative filling the frame, in linear light, with heavy grain:
// every pixel's densities shifted by one random amount (standard deviation
// `grain` in density) and a little of its own per channel.
imaging::Image grainyNegative(int w, int h, float grain) {
    imaging::Image img = test::syntheticNegative(w, h);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::uint64_t state = 0x9E3779B97F4A7C15ull * std::uint64_t(y + 1);
            auto uniform = [&] {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                return float((state >> 11) * (1.0 / 9007199254740992.0));
            };
            // Close enough to a normal deviate for grain: a sum of four uniforms.
            auto normal = [&] { return (uniform() + uniform() + uniform() + uniform() - 2.0f) * 1.7320508f; };
            for (int x = 0; x < w; ++x) {
                float* p = img.pixel(x, y);
                const float shared = grain * normal();
                for (int c = 0; c < 3; ++c) p[c] *= std::pow(10.0f, -(shared + 0.3f * grain * normal()));
            }
        }
    });
    return img;
}

imaging::Image displayEncoded(imaging::Image img) {
    imaging::forEachRowBand(img.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < img.width(); ++x)
                for (int c = 0; c < 3; ++c) img.pixel(x, y)[c] = encoded(img.pixel(x, y)[c]);
    });
    return img;
}

struct Corpus {
    test::TempHome home;
    std::vector<std::string> jpegs, jpegsFull, dngs, burst;
    Corpus() {
        const fs::path dir = home.dir("capturas");
        const fs::path jpeg = test::writeJpeg(home.dir("src") / "neg.jpg", encodedNegativeOnTable(6000, 4000));
        const fs::path full =
            test::writeJpeg(home.dir("src") / "full.jpg", displayEncoded(grainyNegative(6000, 4000, 0.08f)));
        const fs::path dng = test::writeDng(home.dir("src") / "neg.dng", test::syntheticNegative(6000, 4000));
        for (int i = 0; i < envInt("ORV_BENCH_JPEGS", 20); ++i) {
            fs::path p = dir / ("cap_" + std::to_string(i) + ".jpg");
            fs::create_hard_link(jpeg, p);
            jpegs.push_back(p.string());
            p = dir / ("full_" + std::to_string(i) + ".jpg");
            fs::create_hard_link(full, p);
            jpegsFull.push_back(p.string());
        }
        const int timed = envInt("ORV_BENCH_DNGS", 10), bursting = envInt("ORV_BENCH_BURST_DNGS", 20);
        for (int i = 0; i < std::max(timed, bursting); ++i) {
            fs::path p = dir / ("cap_" + std::to_string(i) + ".dng");
            fs::create_hard_link(dng, p);
            if (i < timed) dngs.push_back(p.string());
            if (i < bursting) burst.push_back(p.string());
        }
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

// Wall and processor seconds of one ingest.
struct Cost {
    double wall = 0, cpu = 0;
};

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <class Fn>
Cost measure(Fn&& fn) {
    const auto t0 = Clock::now();
    const double c0 = processCpuSeconds();
    fn();
    return {std::chrono::duration<double>(Clock::now() - t0).count(), processCpuSeconds() - c0};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

tether::IngestServices services(engine::ImageProcessor& engine) {
    tether::IngestServices s;
    s.engine = &engine;
    s.settings = [] { return std::make_shared<const tether::TetherSettings>(); };
    s.systemLog = [](const std::string&) {};
    s.timing = {std::chrono::milliseconds(150), std::chrono::milliseconds(0)};  // no stability sleep
    return s;
}

Cost importOne(const std::string& file) {
    fs::remove_all(platform::dataDir());
    engine::ImageProcessor engine;
    library::Catalog catalog({.systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    library::Importer importer(catalog, engine, {.systemLog = [](const std::string&) {}});
    return measure([&] {
        importer.importFiles({.paths = {file}, .force = true, .modo = "auto"}, {.reply = [](std::string) {}});
    });
}

// Until shown, and until its own analysis is kept as well.
struct TetherCost {
    Cost shown, analysed;
};

// None when the capture gave no record.
std::optional<TetherCost> tetherOne(const std::string& file) {
    engine::ImageProcessor engine;
    tether::IngestResult result;
    const auto svc = services(engine);
    const Cost shown = measure([&] { result = tether::prepareCaptureRecord(svc, file, false); });
    if (result.outcome != tether::IngestOutcome::added) return std::nullopt;
    Cost analysed = shown;
    if (result.pending) {
        const Cost follow = measure([&] { tether::completeCaptureAnalysis(svc, *result.pending); });
        analysed.wall += follow.wall;
        analysed.cpu += follow.cpu;
    }
    return TetherCost{shown, analysed};
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

enum class Kind { jpegOnTable, jpegFillingTheFrame, dngFillingTheFrame };

void Ingest(benchmark::State& state, Kind kind) {
    const auto& files = kind == Kind::jpegOnTable           ? corpus().jpegs
                        : kind == Kind::jpegFillingTheFrame ? corpus().jpegsFull
                                                            : corpus().dngs;
    std::vector<double> tether, import, tetherCpu, importCpu, analysed;
    for (auto _ : state) {
        tether.clear();
        import.clear();
        tetherCpu.clear();
        importCpu.clear();
        analysed.clear();
        for (const auto& f : files) {
            const Cost i = importOne(f);
            import.push_back(i.wall);
            importCpu.push_back(i.cpu);
            const auto t = tetherOne(f);
            if (!t) {
                state.SkipWithError("a capture was not ingested");
                return;
            }
            tether.push_back(t->shown.wall);
            tetherCpu.push_back(t->shown.cpu);
            analysed.push_back(t->analysed.wall);
        }
        state.SetIterationTime(std::accumulate(tether.begin(), tether.end(), 0.0));
    }
    state.counters["tether_p50_ms"] = median(tether) * 1e3;
    state.counters["import_p50_ms"] = median(import) * 1e3;
    state.counters["ratio_p50"] = ratio(median(tether), median(import));
    state.counters["analysed_p50_ms"] = median(analysed) * 1e3;
    state.counters["analysed_ratio_p50"] = ratio(median(analysed), median(import));
    state.counters["tether_cpu_p50_ms"] = median(tetherCpu) * 1e3;
    state.counters["import_cpu_p50_ms"] = median(importCpu) * 1e3;
    state.counters["cpu_ratio_p50"] = ratio(median(tetherCpu), median(importCpu));
}

int burstChild(const std::vector<std::string>& files) {
    engine::ImageProcessor engine;
    tether::CaptureIngest ingest(services(engine));
    for (const auto& f : files) ingest.submit(f, false);
    ingest.waitIdle();
    return 0;
}

// The DNG burst in a process of its own: its peak resident memory.
void DngBurst(benchmark::State& state) {
    double peak = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<std::string> args = {"/proc/self/exe", "--burst-child"};
        args.insert(args.end(), corpus().burst.begin(), corpus().burst.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        rusage use{};
        wait4(pid, &status, 0, &use);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the burst failed");
        peak = double(use.ru_maxrss) * 1024.0;
    }
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["files"] = double(corpus().burst.size());
}

}  // namespace

// How far the 1200-pixel analysis of a grainy negative lies from the
// 4096-pixel one, and what each costs (the 4096 one as the engine measures
// a photo it has not seen, the 1200 one as a decode and an analysis).
void GrainyAnalysis(benchmark::State& state) {
    test::TempHome home;
    fs::path file = home.dir("src") / "grano.jpg";
    if (const char* keep = std::getenv("ORV_BENCH_GRAINY_OUT"); keep && *keep) file = keep;
    test::writeJpeg(file, displayEncoded(grainyNegative(4800, 3200, 0.12f)), {.quality = 95});
    std::optional<engine::DensityAnalysis> small, large;
    std::vector<double> smallS, largeS;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            smallS.push_back(measure([&] {
                                 const auto d = imaging::decodeLinearNegative(file, 1200);
                                 const auto px = d ? imaging::renderLinearPixels(*d) : std::nullopt;
                                 small = px ? engine::densityAnalyze(*px, std::nullopt, std::nullopt) : std::nullopt;
                             }).wall);
            largeS.push_back(measure([&] {
                                 engine::ImageProcessor engine;
                                 large = engine.densityAnalysis(file.string(), std::nullopt);
                             }).wall);
        }
        state.SetIterationTime(median(largeS));
    }
    if (!small || !large) {
        state.SkipWithError("no analysis");
        return;
    }
    double baseDiff = 0, curveDiff = 0;
    for (std::size_t c = 0; c < 3 && c < small->base.size() && c < large->base.size(); ++c) {
        state.counters["base" + std::to_string(c) + "_1200"] = small->base[c];
        state.counters["base" + std::to_string(c) + "_4096"] = large->base[c];
        baseDiff = std::max(baseDiff, double(std::abs(small->base[c] - large->base[c])));
    }
    for (int c = 0; c < 3; ++c)
        for (float x = 0; x <= 2.5f; x += 0.01f)
            curveDiff = std::max(curveDiff, double(std::abs(small->curve(c, x) - large->curve(c, x))));
    state.counters["base_maxdiff"] = baseDiff;
    state.counters["bp_1200"] = small->bp;
    state.counters["bp_4096"] = large->bp;
    state.counters["wp_1200"] = small->wp;
    state.counters["wp_4096"] = large->wp;
    state.counters["curve_maxdiff"] = curveDiff;
    state.counters["ms_1200"] = median(smallS) * 1e3;
    state.counters["ms_4096"] = median(largeS) * 1e3;
    state.counters["ratio_4096_to_1200"] = ratio(median(largeS), median(smallS));
}

BENCHMARK_CAPTURE(Ingest, jpeg24mp_on_table, Kind::jpegOnTable)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ingest, jpeg24mp_filling_frame, Kind::jpegFillingTheFrame)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ingest, dng24mp_filling_frame, Kind::dngFillingTheFrame)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GrainyAnalysis)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DngBurst)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--burst-child") == 0) return burstChild({argv + 2, argv + argc});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
