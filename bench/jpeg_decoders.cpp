// A 24-megapixel JPEG decoded into linear light at 1200 pixels (what a
// tethered capture's ingest reads) by one decoder and by several sharing the
// file band by band, in the same run. The figures are the ratios of the
// medians to the one-decoder read, in wall time and in the processor time
// of the whole process. The reads alternate so that the machine's load
// falls on every count alike.
//
// 15 reads of each count. Files written by this
// program's own encoder, which cuts a large picture into strips with a
// restart marker after every row of blocks; the decoders do not use them.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
    explicit Negative(int quality) {
        file = test::writeJpeg(home.dir("src") / "neg.jpg", test::syntheticNegative(6000, 4000), {.quality = quality});
    }
};

void Decoders(benchmark::State& state, int quality) {
    const Negative negative(quality);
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

BENCHMARK_CAPTURE(Decoders, fullChroma, 90)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decoders, halfChroma, 86)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
