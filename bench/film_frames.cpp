// The frame step on a 6000 × 4000 photo next to a plain copy of the framed
// canvas's size between two warm buffers, measured in the same run: a white
// border (style 1), and a colour-negative film border with frame number 12
// and a light leak (style 10, a burnt-out end drawn as two layers). Ratios
// are printed at the end, of wall times and of CPU times (all threads).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "adjust/StepOperations.h"
#include "adjust/Pipeline.h"
#include "adjust/frames/FilmFrame.h"
#include "adjust/frames/Velado.h"
#include "bench/ratio_reporter.h"
#include "bench/warm_copy.h"
#include "imaging/Image.h"

namespace {

using namespace orv;

const imaging::Image& photo() {
    static const imaging::Image im = [] {
        imaging::Image p(6000, 4000);
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x) {
                float* q = p.pixel(x, y);
                q[0] = float(x) / 6000.0f, q[1] = float(y) / 4000.0f, q[2] = 0.5f, q[3] = 1.0f;
            }
        return p;
    }();
    return im;
}

adjust::FrameArgs argsOf(int style) {
    if (style == 1) return adjust::frameArgs({{"frameStyle", 1}});
    return adjust::frameArgs({{"frameStyle", 10}, {"frameNum", 12}, {"frameVelado", 1}});
}

// The baseline: one pass copying a canvas of the framed size, warm buffers.
void PlainCopy(benchmark::State& state) {
    const imaging::Image framed = adjust::renderFrame(photo(), argsOf(int(state.range(0))));
    const std::size_t bytes = framed.pixelCount() * 4 * sizeof(float);
    imaging::Image src = framed.clone(), dst = framed.clone();
    const double c0 = orv::bench::cpuSeconds();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["cpu_ms"] = (orv::bench::cpuSeconds() - c0) / double(state.iterations()) * 1e3;
}

void Frame(benchmark::State& state) {
    const adjust::FrameArgs a = argsOf(int(state.range(0)));
    const double c0 = orv::bench::cpuSeconds();
    for (auto _ : state) {
        imaging::Image out = adjust::renderFrame(photo(), a);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cpu_ms"] = (orv::bench::cpuSeconds() - c0) / double(state.iterations()) * 1e3;
}

class RatioReporter : public orv::bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (auto it = r.counters.find("cpu_ms"); it != r.counters.end()) cpu[r.benchmark_name()] = it->second;
        orv::bench::RatioReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto [style, goal] : {std::pair{1, 2}, std::pair{10, 8}}) {
            const double base = times["PlainCopy/" + std::to_string(style) + "/real_time"];
            if (base > 0)
                std::printf("ratio  style %-2d frame / plain copy of the canvas %8.2f  (goal <= %d)\n", style,
                            times["Frame/" + std::to_string(style) + "/real_time"] / base, goal);
            const double cpuBase = cpu["PlainCopy/" + std::to_string(style) + "/real_time"];
            if (cpuBase > 0)
                std::printf("       in CPU time (all threads; steadier on a busy machine)  %8.2f\n",
                            cpu["Frame/" + std::to_string(style) + "/real_time"] / cpuBase);
        }
    }
    std::map<std::string, double> cpu;
};

}  // namespace

BENCHMARK(PlainCopy)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Frame)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    photo();
    const auto f = adjust::velado::forma(adjust::canto::Tipo::color, adjust::semillaMarco(10, 12) + 7777);
    std::printf("style 10 frame 12 leak 1: shape %d (0 is the burnt-out end)\n", int(f));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
