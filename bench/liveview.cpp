// The converted live view, frame by frame, on 2 threads: a 1024 × 680 frame
// decoded, converted with a fixed analysis, given a per-pixel session edit
// (exposure, contrast, temperature), trimmed, motion-tested, encoded at 0.85
// and Base64-coded, next to a plain TurboJPEG decode and encode of the same
// frame in the same run (warm buffers). Also the first frame after a reset
// (film finder and analysis), a stream of 300 frames at 15 fps into a page
// whose evaluations take 5 ms (frames shown per second, latency from the
// camera's frame to the page), and the resident memory over 300 frames fed
// at 60 fps.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <tbb/global_control.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/live_frames.h"
#include "tether/LiveView.h"

#include "bench/ratio_reporter.h"

using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

const std::string& frameJpeg() {
    static const std::string jpeg = test::jpegOf(test::wedgeOnTable(1024, 680));
    return jpeg;
}

// The live view on a page that finishes each evaluation `evalTime` after it
// began (0: at once), with the session's edits and a trim in place.
struct Rig {
    test::TempHome home;
    tether::SessionSettings settings;
    std::chrono::milliseconds evalTime{0};
    std::vector<std::pair<Clock::time_point, std::function<void(bool)>>> evaluating;
    std::vector<Clock::time_point> shownAt;
    std::atomic<std::int64_t> lastFedNs{0};
    std::mutex takenMu;
    std::deque<std::int64_t> takenFedNs;  // the feed time of each frame the drain took
    std::shared_ptr<tether::LiveView> live;

    Rig() {
        settings.update([](tether::TetherSettings& s) {
            s.editParams = {{"exposure", 0.3}, {"contrast", 12}, {"temperature", 5600}};
        });
        tether::LiveViewHooks h;
        h.settings = [this] {
            // The drain reads the settings when it takes a frame and again
            // before it hands the result on: a frame is counted once, by the
            // feed time of the newest frame at the first of its reads.
            if (!platform::mainqueue::isMainThread()) {
                std::lock_guard lk(takenMu);
                const std::int64_t fed = lastFedNs.load();
                if (takenFedNs.empty() || takenFedNs.back() != fed) takenFedNs.push_back(fed);
            }
            return settings.snapshot();
        };
        h.callPageThen = [this](const std::string& f, const boost::json::array&, std::function<void(bool)> done) {
            if (f != "_tetherLiveFrame") return;
            shownAt.push_back(Clock::now());
            if (evalTime.count() == 0) done(true);
            else evaluating.emplace_back(Clock::now(), std::move(done));
        };
        h.systemLog = [](const std::string&) {};
        live = tether::LiveView::create(std::move(h));
        // A capture and its thumbnail give the trim.
        const auto capture = test::writeJpeg(home.dir("c") / "DSC1.JPG", test::wedgeOnTable(1024, 680));
        const auto thumb = test::writeJpeg(home.dir("c") / "thumb.jpg", test::gradientImage(400, 260));
        live->calibrateLiveTrim(capture.string(), thumb.string());
    }
    void pump() {
        platform::mainqueue::runPending();
        const auto now = Clock::now();
        for (auto it = evaluating.begin(); it != evaluating.end();) {
            if (now - it->first >= evalTime) {
                auto done = std::move(it->second);
                it = evaluating.erase(it);
                done(true);
            } else {
                ++it;
            }
        }
    }
    void feed(const std::string& b64) {
        lastFedNs = Clock::now().time_since_epoch().count();
        live->handleLiveFrame(b64);
    }
};

// CPU time of the whole process (every thread), in ms: on a busy machine the
// wall time of a two-thread job says more about the neighbours than about it.
double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Two threads, as the goal is stated; ORV_LIVE_THREADS=1 measures the work of
// a frame on one core without the pool's waiting in the CPU time.
tbb::global_control& twoThreads() {
    const char* env = std::getenv("ORV_LIVE_THREADS");
    static tbb::global_control c(tbb::global_control::max_allowed_parallelism,
                                 std::size_t(std::clamp(env ? std::atoi(env) : 2, 1, 64)));
    return c;
}

void PlainPair(benchmark::State& state) {
    twoThreads();
    const std::string& jpeg = frameJpeg();
    tjhandle dec = tjInitDecompress(), enc = tjInitCompress();
    std::vector<unsigned char> px(1024 * 680 * 4);
    unsigned char* out = tjAlloc(int(tjBufSize(1024, 680, TJSAMP_420)));
    const double cpu0 = processCpuMs();
    for (auto _ : state) {
        tjDecompress2(dec, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), px.data(), 1024, 0, 680,
                      TJPF_RGBX, 0);
        unsigned long size = tjBufSize(1024, 680, TJSAMP_420);
        tjCompress2(enc, px.data(), 1024, 0, 680, TJPF_RGBX, &out, &size, TJSAMP_420, 85, TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(size);
    }
    state.counters["cpu_ms"] = (processCpuMs() - cpu0) / double(state.iterations());
    tjFree(out);
    tjDestroy(dec);
    tjDestroy(enc);
}

void ConvertedFrame(benchmark::State& state) {
    twoThreads();
    Rig rig;
    const std::string b64 = platform::base64Encode(frameJpeg());
    rig.feed(b64);  // the analysis, made once
    rig.live->waitIdle();
    const double cpu0 = processCpuMs();
    for (auto _ : state) {
        rig.feed(b64);
        rig.live->waitIdle();
        rig.pump();
    }
    state.counters["cpu_ms"] = (processCpuMs() - cpu0) / double(state.iterations());
}

void FirstFrame(benchmark::State& state) {
    twoThreads();
    Rig rig;
    const std::string b64 = platform::base64Encode(frameJpeg());
    for (auto _ : state) {
        rig.live->lvResetPreview();
        rig.feed(b64);
        rig.live->waitIdle();
        rig.pump();
    }
}

// 300 frames at `fps` into a page of 5 ms evaluations.
void Stream(benchmark::State& state) {
    twoThreads();
    const int fps = int(state.range(0));
    for (auto _ : state) {
        Rig rig;
        rig.evalTime = std::chrono::milliseconds(5);
        const std::string b64 = platform::base64Encode(frameJpeg());
        rig.feed(b64);
        rig.live->waitIdle();
        rig.pump();
        rig.shownAt.clear();
        {
            std::lock_guard lk(rig.takenMu);
            rig.takenFedNs.clear();
        }
        auto statm = [] {
            long pages = 0, resident = 0;
            std::ifstream("/proc/self/statm") >> pages >> resident;
            return double(resident) * 4096 / 1e6;
        };
        const double rssStart = statm();
        double rssMid = 0;
        const auto start = Clock::now();
        auto next = start;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        for (int i = 0; i < 300; ++i) {
            rig.feed(b64);
            if (i == 150) rssMid = statm();
            next += period;
            while (Clock::now() < next) {
                rig.pump();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
        rig.live->waitIdle();
        for (int i = 0; i < 20; ++i) {
            rig.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<double> latency;
        {
            std::lock_guard lk(rig.takenMu);
            const std::size_t n = std::min(rig.takenFedNs.size(), rig.shownAt.size());
            for (std::size_t i = 0; i < n; ++i)
                latency.push_back(double(rig.shownAt[i].time_since_epoch().count() - rig.takenFedNs[i]) / 1e6);
        }
        std::sort(latency.begin(), latency.end());
        state.SetIterationTime(seconds);
        state.counters["shown_per_s"] = double(rig.shownAt.size()) / seconds;
        state.counters["p95_ms"] = latency.empty() ? -1 : latency[latency.size() * 95 / 100];
        state.counters["rss_growth_MB"] = statm() - rssMid;
        state.counters["rss_start_MB"] = rssStart;
    }
}

}  // namespace

BENCHMARK(PlainPair)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ConvertedFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(FirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Stream)->Arg(15)->Arg(60)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps each run's wall time and CPU time per frame by the benchmark's own name.
class LiveReporter : public bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            const std::string name = r.run_name.function_name;
            wall[name] = r.GetAdjustedRealTime();
            if (auto it = r.counters.find("cpu_ms"); it != r.counters.end()) cpu[name] = it->second.value;
        }
        RatioReporter::ReportRuns(runs);
    }
    std::map<std::string, double> wall, cpu;
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    LiveReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& w = reporter.wall;
    const auto& c = reporter.cpu;
    if (w.count("PlainPair") && w.count("ConvertedFrame"))
        std::printf("live frame / plain decode+encode: %.2fx wall (%.1f frames/s on 2 threads), %.2fx CPU "
                    "(%.2f ms of CPU a frame: %.1f frames/s on 2 idle cores)\n",
                    w.at("ConvertedFrame") / w.at("PlainPair"), 1000.0 / w.at("ConvertedFrame"),
                    c.at("ConvertedFrame") / c.at("PlainPair"), c.at("ConvertedFrame"),
                    2000.0 / c.at("ConvertedFrame"));
    benchmark::Shutdown();
    return 0;
}
