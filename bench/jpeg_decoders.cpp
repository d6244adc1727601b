// A 24-megapixel JPEG decoded into linear light at 1200 pixels (what a
// tethered capture's ingest reads) by one decoder and by several sharing the
// file band by band, in the same run. The figures are the ratios of the
// medians to the one-decoder read, in wall time and in the processor time
// of the whole process. The reads alternate so that the machine's load
// falls on every count alike.
//
// 15 reads of each count. Files written by this program's own encoder
// have a restart marker after every row of blocks, where the decoders
// split the work; a file written in one TurboJPEG pass has none, and its
// decoders skip to their bands instead.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imaging/Render.h"
#include "imaging/codec/Decode.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 15;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Written at the quality asked: 90 and over keep full chroma, below that
// the chroma is halved both ways, as most cameras' files.
struct Negative {
    test::TempHome home;
    fs::path file;
    Negative(int quality, bool restarts) {
        const imaging::Image picture = test::syntheticNegative(6000, 4000);
        file = home.dir("src") / "neg.jpg";
        if (restarts) {
            test::writeJpeg(file, picture, {.quality = quality});
            return;
        }
        const auto rgb = imaging::renderBytes8(picture, 3);
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, rgb.data(), 6000, 6000 * 3, 4000, TJPF_RGB, &out, &size,
                    quality >= 90 ? TJSAMP_444 : TJSAMP_420, quality, 0);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out), std::streamsize(size));
        tjFree(out);
        tjDestroy(tj);
    }
};

void Decoders(benchmark::State& state, int quality, bool restarts) {
    const Negative negative(quality, restarts);
    const std::vector<int> counts{1, 2, 4, 8};
    std::map<int, std::vector<double>> wall, cpu;
    for (auto _ : state) {
        double total = 0;
        for (int round = 0; round < kRounds; ++round)
            for (int n : counts) {
                imaging::DecodeOptions o;
                o.maxDim = 1200;
                o.applyOrientation = false;
                o.color = imaging::DecodeOptions::Color::LinearP3;
                o.jpegDecoders = n;
                const auto t0 = Clock::now();
                const double c0 = processCpuSeconds();
                const auto img = imaging::decodeImage(negative.file, o);
                const double w = std::chrono::duration<double>(Clock::now() - t0).count();
                if (!img) {
                    state.SkipWithError("the negative did not decode");
                    return;
                }
                wall[n].push_back(w);
                cpu[n].push_back(processCpuSeconds() - c0);
                total += w;
            }
        state.SetIterationTime(total);
    }
    state.counters["one_p50_ms"] = median(wall[1]) * 1e3;
    state.counters["one_cpu_p50_ms"] = median(cpu[1]) * 1e3;
    for (int n : counts) {
        if (n == 1) continue;
        const std::string k = std::to_string(n);
        state.counters["wall_ratio_" + k] = median(wall[n]) / median(wall[1]);
        state.counters["cpu_ratio_" + k] = median(cpu[n]) / median(cpu[1]);
    }
}

}  // namespace

BENCHMARK_CAPTURE(Decoders, fullChroma, 90, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decoders, halfChroma, 86, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decoders, halfChromaNoRestarts, 86, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
