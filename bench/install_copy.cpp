// The installation offer's copy of a bundle (about 200 MB: the program, the
// page's many small files and the models) next to `cp -a` of the same folder
// in the same run, both from a warm page cache into an emptied destination.
// The figure is the ratio of the medians (offer copy / cp -a).
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/install.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

void writeBytes(const fs::path& p, std::size_t n, char fill) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, fill);
    for (std::size_t done = 0; done < n; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), n - done)));
}

fs::path makeBundle(const fs::path& dir) {
    writeBytes(dir / "orvane", 40u << 20, 'x');
    for (int i = 0; i < 3; ++i) writeBytes(dir / "models" / ("m" + std::to_string(i) + ".pb"), 50u << 20, 'm');
    for (int i = 0; i < 400; ++i) writeBytes(dir / "web" / "js" / ("f" + std::to_string(i) + ".js"), 8u << 10, 'j');
    writeBytes(dir / "VERSION", 4, '1');
    fs::create_symlink("web/js/f0.js", dir / "link.js");
    return dir;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_InstallCopy(benchmark::State& state) {
    test::TempHome home;
    const fs::path from = makeBundle(home.dir("usb") / "Orvane");
    const fs::path to = home.root() / ".local" / "opt" / "Orvane";
    const fs::path cpTo = home.dir("cp") / "Orvane";
    const platform::Trasher remove = [](const fs::path& p) {
        fs::remove_all(p);
        return platform::TrashResult{true, {}};
    };
    const std::string cp = "cp -a '" + from.string() + "' '" + cpTo.string() + "'";
    std::vector<double> ours, baseline;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            fs::remove_all(to);
            auto t0 = Clock::now();
            const auto r = platform::install::copyBundle(from, to, remove);
            ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (!r.ok) state.SkipWithError(r.error.c_str());

            fs::remove_all(cpTo);
            t0 = Clock::now();
            if (std::system(cp.c_str()) != 0) state.SkipWithError("cp -a failed");
            baseline.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    state.counters["copy_s"] = median(ours);
    state.counters["cp_a_s"] = median(baseline);
    state.counters["ratio"] = median(ours) / median(baseline);
}
BENCHMARK(BM_InstallCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
