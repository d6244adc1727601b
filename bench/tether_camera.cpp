// Captures from a simulated camera — 20 RAW files of 25 MB and 20 JPEGs of
// 8 MB, reported at once — until the last copy sits in the save folder,
// next to copy_file_range(2) of the same bytes into a like folder in the
// same run. The figure is the ratio of the medians (camera / copy): the
// bytes should be streamed once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>

#include "platform/camera/CameraService.h"
#include "tests/support/TempHome.h"
#include "tether/TetherCameraManager.h"

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

// Shots per run; each shot is one RAW and one JPEG, so a run waits for and copies 2 * kShots = 40
// files.
constexpr int kShots = 20;

// Writes n bytes of one fill character in 1 MiB chunks, the last cut to what is left; 25 << 20
// bytes is exactly 25 chunks.
void writeBytes(const fs::path& p, std::size_t n, char fill) {
    std::ofstream out(p, std::ios::binary);
    std::string chunk(1 << 20, fill);
    for (std::size_t done = 0; done < n; done += chunk.size()) out.write(chunk.data(), std::streamsize(std::min(chunk.size(), n - done)));
}

// Takes the samples by value so sorting leaves the caller's alone; with five samples it returns
// the third smallest, with an even count the upper middle one.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cameraRun(const fs::path& sim, const fs::path& save) {
    // Each run starts from an empty save folder so no earlier copy is counted.
    fs::remove_all(save);
    auto service = platform::camera::makeSimulatedCameraService(sim.string());
    if (std::getenv("ORV_BENCH_VERBOSE")) std::fprintf(stderr, "listed %zu\n", service->list().size());
    std::mutex mu;
    std::condition_variable cv;
    int copies = 0;
    std::vector<std::string> names;
    tether::CameraManagerHooks hooks;
    // Devices and captures are reported through these hooks, so each updates its state under the
    // mutex and wakes the waiting thread.
    hooks.onDevicesChanged = [&](const std::vector<std::string>& n) {
        std::lock_guard lk(mu);
        names = n;
        cv.notify_all();
    };
    hooks.onCapture = [&](const std::string&) {
        std::lock_guard lk(mu);
        ++copies;
        cv.notify_all();
    };
    hooks.after = [](std::chrono::milliseconds, std::function<void()> task) { task(); };  // no 3 s wait here
    hooks.onStatus = [](const std::string& s) { if (std::getenv("ORV_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", s.c_str()); };
    auto manager = tether::TetherCameraManager::create(service, hooks);
    manager->setDownloadDir(save);
    manager->startBrowsing();
    {
        std::unique_lock lk(mu);
        // Waits until a camera is listed; the clock starts only afterwards, so discovery is not
        // timed.
        cv.wait(lk, [&] { return !names.empty(); });
    }
    const auto t0 = Clock::now();
    manager->useCamera(std::nullopt);
    std::unique_lock lk(mu);
    // The run ends when the 40th copy is reported, in whatever order RAWs and JPEGs arrive.
    cv.wait(lk, [&] { return copies == 2 * kShots; });
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double copyRun(const fs::path& sim, const fs::path& out) {
    // O_EXCL fails on an existing file, so the folder is removed first; the timing includes
    // creating it again.
    fs::remove_all(out);
    const auto t0 = Clock::now();
    fs::create_directories(out);
    for (int i = 0; i < 2 * kShots; ++i) {
        // Even i copies a.nef and odd i copies b.jpg, prefixed by i, so i = 3 writes 3b.jpg.
        const std::string src = (i % 2 ? "b.jpg" : "a.nef");
        const int in = ::open((sim / src).c_str(), O_RDONLY);
        const int to = ::open((out / (std::to_string(i) + src)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        struct stat st {};
        ::fstat(in, &st);
        for (off_t left = st.st_size; left > 0;) {
            // copy_file_range may copy fewer bytes than asked, so the loop repeats until the fstat
            // size is done, stopping on an error or a zero return.
            const ssize_t n = ::copy_file_range(in, nullptr, to, nullptr, std::size_t(left), 0);
            if (n <= 0) break;
            left -= n;
        }
        ::fsync(to);
        ::close(to);
        ::close(in);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_CameraCaptures(benchmark::State& state) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    writeBytes(sim / "a.nef", 25u << 20, 'r');
    writeBytes(sim / "b.jpg", 8u << 20, 'j');
    std::string adds;
    for (int i = 0; i < kShots; ++i) {
        const std::string n = std::to_string(i);
        // Builds 40 entries alternating R<n>.NEF backed by a.nef and J<n>.JPG backed by b.jpg,
        // comma-separated after the first; n = 0 gives R0.NEF then J0.JPG.
        adds += std::string(i ? "," : "") + R"({"name":"R)" + n + R"(.NEF","file":"a.nef"},{"name":"J)" + n +
                R"(.JPG","file":"b.jpg"})";
    }
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"Bench","adds":[)" + adds + "]}]}";
    std::vector<double> camera, copy;
    for (auto _ : state) {
        camera.push_back(cameraRun(sim, home.dir("save") / "c"));
        copy.push_back(copyRun(sim, home.dir("save") / "k"));
        // Only the camera time becomes the iteration time; the copy times feed the counters alone.
        state.SetIterationTime(camera.back());
    }
    state.counters["camera_s"] = median(camera);
    state.counters["copy_s"] = median(copy);
    // Ratio of the medians, e.g. 2.4 s camera against 1.2 s copy gives 2.0.
    state.counters["ratio"] = median(camera) / median(copy);
}

}  // namespace

// Five iterations give five samples of each kind for the medians.
BENCHMARK(BM_CameraCaptures)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
