// Live view from a simulated Sony body: 1,000 frames of 400 KB fetched
// through SonyTether_GetLiveFrame into the session's 4,000,000-byte buffer
// and encoded to Base64, next to memcpy plus Base64 of the same bytes from a
// warm buffer in the same run. The figure is the ratio of the medians
// (fetch / copy), and the heap allocations counted per frame after the
// first, which should be none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

#include "platform/base64.h"
#include "platform/camera/CameraService.h"
#include "tests/support/TempHome.h"
#include "tether/SonyTetherBridge.h"
#include "tether/SonyTetherRules.h"

// Allocations of the measuring thread only: the camera's own threads and
// the library's are not the fetch's doing.
namespace {
thread_local long tAllocations = 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++tAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 1000;
constexpr std::size_t kFrameBytes = 400 * 1000;
constexpr std::int32_t kBuffer = 4000000;

std::mutex gMu;
std::condition_variable gCv;
bool gConnected = false;
void onConnected(void*, int connected, const char*) {
    std::lock_guard lk(gMu);
    gConnected = connected != 0;
    gCv.notify_all();
}
void onStatus(void*, const char* text) { std::fprintf(stderr, "camera: %s\n", text); }
void onDownload(void*, const char*) {}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_LiveFetch(benchmark::State& state) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    fs::create_directories(sim / "live");
    std::string frameA(kFrameBytes, '\0'), frameB(kFrameBytes, '\0');
    for (std::size_t i = 0; i < kFrameBytes; ++i) frameA[i] = char(i * 31), frameB[i] = char(i * 17 + 5);
    std::ofstream(sim / "live" / "a.jpg", std::ios::binary) << frameA;
    std::ofstream(sim / "live" / "b.jpg", std::ios::binary) << frameB;
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live"}]})";
    tether::sony::useCameraService(platform::camera::makeSimulatedCameraService(sim.string()), true);
    char model[128] = {};
    if (SonyTether_Enumerate(model, 128) < 1 || SonyTether_Connect(nullptr, onConnected, onStatus, onDownload) != 0) {
        state.SkipWithError("no simulated body");
        return;
    }
    {
        std::unique_lock lk(gMu);
        if (!gCv.wait_for(lk, std::chrono::seconds(30), [] { return gConnected; })) {
            state.SkipWithError("the body did not connect");
            return;
        }
    }

    std::vector<std::uint8_t> buffer(kBuffer);
    std::string text;
    std::int32_t n = SonyTether_GetLiveFrame(buffer.data(), kBuffer);  // the first frame sizes what is reused
    platform::base64Append(text, buffer.data(), std::size_t(n));
    std::vector<double> fetch, copy;
    long allocations = 0;
    for (auto _ : state) {
        const long before = tAllocations;
        auto t0 = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            n = SonyTether_GetLiveFrame(buffer.data(), kBuffer);
            text.clear();
            platform::base64Append(text, buffer.data(), std::size_t(n));
            benchmark::DoNotOptimize(text.data());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += tAllocations - before;
        fetch.push_back(seconds);

        t0 = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            const std::string& src = i % 2 ? frameB : frameA;
            std::memcpy(buffer.data(), src.data(), src.size());
            text.clear();
            platform::base64Append(text, buffer.data(), src.size());
            benchmark::DoNotOptimize(text.data());
        }
        copy.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        state.SetIterationTime(fetch.back());
    }
    SonyTether_Disconnect();
    state.counters["fetch_ms_per_frame"] = median(fetch) * 1000 / kFrames;
    state.counters["copy_ms_per_frame"] = median(copy) * 1000 / kFrames;
    state.counters["ratio"] = median(fetch) / median(copy);
    state.counters["allocs_per_frame"] = double(allocations) / (double(state.iterations()) * kFrames);
}

}  // namespace

BENCHMARK(BM_LiveFetch)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
