// A 256 x 256 scan, a TIFF and a PNG, whose XMP holds an editor's history
// (the document ids of every file pasted in) of 5, 20 and 60 MB, beside the
// same scan without it, through the program's three roads in: the import (the file panel),
// a drop, and the watched folder. Each run is a fresh orv-dispatch given
// that one file; its time is from the request (or the file's arrival in
// the watched folder) to the photo's record, its peak the process's
// resident peak from the request on (the start-up's set aside). The figures are the ratio of the time, and the peak's
// excess in MB, over the plain scan's on the same road in the same run.
//
// ORV_BENCH_HISTORY_MB ("5,20,60") the sizes; ORV_BENCH_DISPATCH another
// orv-dispatch to measure (an earlier build's).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/prefs.h"
#include "tests/support/TempHome.h"
#include "tests/support/TreePaths.h"
#include "tests/support/fixtures.h"
#include "tests/support/xmp_files.h"

extern char** environ;

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kRoads[] = {"Import", "Drop", "Watch"};
constexpr const char* kKinds[] = {"tif", "png"};

std::vector<int> historySizesMB() {
    std::vector<int> out;
    const char* v = std::getenv("ORV_BENCH_HISTORY_MB");
    std::stringstream list(v && *v ? v : "5,20,60");
    for (std::string item; std::getline(list, item, ',');)
        if (const int mb = std::atoi(item.c_str()); mb > 0) out.push_back(mb);
    return out;
}

// One orv-dispatch with a pipe on each side, ended by closing its input.
class Dispatch {
public:
    Dispatch() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const char* other = std::getenv("ORV_BENCH_DISPATCH");
        const char* binary = other && *other ? other : test::inBuildTree(ORV_DISPATCH_BINARY);
        char* argv[] = {const_cast<char*>(binary), nullptr};
        if (posix_spawn(&pid_, binary, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Dispatch() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (toChild_ >= 0) ::close(toChild_);
        ::close(fromChild_);
    }
    void send(const std::string& id, const std::string& action, bj::object args) {
        bj::object m{{"callbackId", id}, {"action", action}};
        for (auto& [k, v] : args) m[k] = v;
        const std::string line = bj::serialize(m) + "\n";
        [[maybe_unused]] const auto n = ::write(toChild_, line.data(), line.size());
    }
    // The next line that answers `id` or calls `call`; none after ten minutes
    // (a guard against a lost reply) or when the process ended.
    std::optional<bj::object> until(const std::string& id, const std::string& call) {
        const auto end = Clock::now() + std::chrono::minutes(10);
        for (;;) {
            if (std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                auto v = json::parse(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
                if (!v || !v->is_object()) continue;
                const bj::object& o = v->as_object();
                if (const auto* c = o.if_contains("callbackId"); c && c->is_string() && c->as_string() == id) return o;
                if (const auto* c = o.if_contains("call"); c && c->is_string() && c->as_string() == call) return o;
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(n));
        }
    }
    // Sets the process's resident peak back to what it holds now.
    void resetPeak() { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }
    // Its resident peak in bytes since start or the last reset.
    double peak() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
        return 0;
    }
    // Closes its input and waits for its end: false when it did not end well.
    bool finish() {
        ::close(toChild_);
        toChild_ = -1;
        char chunk[65536];
        while (::read(fromChild_, chunk, sizeof chunk) > 0) {}
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return false;
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    std::string buffer_;
};

struct Corpus {
    std::unique_ptr<test::TempHome> home;
    std::map<std::pair<std::string, int>, fs::path> scans;  // by kind and history MB; 0 the plain scan
    int runs = 0;
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void setUp() {
    Corpus& c = corpus();
    c.home = std::make_unique<test::TempHome>();
    // No one-time remaking of thumbnails at a first start.
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    const fs::path dir = c.home->dir("scans");
    test::TiffFixture t;
    t.captureDate = "2024:05:06 07:08:09";
    c.scans[{"tif", 0}] = test::writeTiff(dir / "plain.tif", test::gradientImage(256, 256), t);
    c.scans[{"png", 0}] = test::writePng(dir / "plain.png", test::gradientImage(256, 256));
    for (const int mb : historySizesMB()) {
        const std::string history = test::editHistoryXmp(std::size_t(mb) << 20);
        for (const std::string kind : kKinds) {
            const fs::path p = dir / ("history" + std::to_string(mb) + "." + kind);
            fs::copy_file(c.scans.at({kind, 0}), p);
            if (kind == "png") test::addXmpToPng(p, history);
            else test::addXmpToTiff(p, history);
            c.scans[{kind, mb}] = p;
        }
    }
}

// One run of `road` with the scan of `mb`: its seconds and resident peak.
std::pair<double, double> runRoad(const std::string& road, const std::string& kind, int mb) {
    Corpus& c = corpus();
    const std::string name = road + "-" + std::to_string(mb) + "-" + std::to_string(++c.runs) + "." + kind;
    const fs::path folder = c.home->dir("in-" + name);
    const fs::path file = (road == "Watch" ? c.home->dir("elsewhere") : folder) / name;
    fs::create_hard_link(c.scans.at({kind, mb}), file);
    if (road == "Import") ::setenv("ORV_TEST_PANEL_ANSWER", file.c_str(), 1);
    Dispatch d;
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    Clock::time_point t0;
    std::optional<bj::object> done;
    if (road == "Import") {
        d.resetPeak();
        t0 = Clock::now();
        d.send("r", "importPhotos", {{"modo", "pos"}});
        done = d.until("r", "");
    } else if (road == "Drop") {
        d.resetPeak();
        t0 = Clock::now();
        d.send("r", "importDroppedPaths", {{"paths", bj::array{bj::string(folder.string())}}, {"modo", "pos"}});
        done = d.until("r", "");
    } else {
        d.send("s", "tetherStart", {{"folder", folder.string()}, {"filmStock", "generic"}});
        if (!d.until("s", "")) return {0, 0};
        d.resetPeak();
        t0 = Clock::now();
        fs::rename(file, folder / name);
        done = d.until("", "_tetherNewPhoto");
        d.send("x", "tetherStop", {});
        d.until("x", "");
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double peak = d.peak();
    if (!d.finish()) return {0, 0};
    if (!done || (done->contains("reply") && done->at("reply").at("files").as_array().size() != 1)) return {0, 0};
    return {secs, peak};
}

std::map<std::string, std::pair<double, double>>& figures() {
    static std::map<std::string, std::pair<double, double>> f;
    return f;
}

void BM_Road(benchmark::State& state, std::string road, std::string kind, int mb) {
    std::pair<double, double> r;
    for (auto _ : state) {
        r = runRoad(road, kind, mb);
        state.SetIterationTime(r.first);
    }
    if (r.second <= 0) state.SkipWithError("no photo from this run");
    state.counters["peak_MB"] = r.second / 1e6;
    figures()[road + "/" + kind + "/" + std::to_string(mb)] = r;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setUp();
    for (const char* kind : kKinds)
        for (const char* road : kRoads) {
            const std::string prefix = std::string(road) + "_" + kind;
            benchmark::RegisterBenchmark(("BM_Baseline_" + prefix + "_Plain").c_str(), BM_Road, road, kind, 0)
                ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
            for (const int mb : historySizesMB())
                benchmark::RegisterBenchmark(("BM_" + prefix + "_History" + std::to_string(mb) + "MB").c_str(), BM_Road,
                                             road, kind, mb)
                    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    for (const char* kind : kKinds)
    for (const char* road : kRoads) {
        const std::string at = std::string(road) + "/" + kind + "/";
        const auto plain = figures()[at + "0"];
        if (plain.second <= 0) continue;
        for (const int mb : historySizesMB()) {
            const auto h = figures()[at + std::to_string(mb)];
            if (h.second <= 0) continue;
            std::printf("%s, %s, history of %d MB: time %.2fx the plain scan's (%.2f s / %.2f s), peak %+.0f MB (%.0f / %.0f MB)\n",
                        road, kind, mb, h.first / plain.first, h.first, plain.first, (h.second - plain.second) / 1e6,
                        h.second / 1e6, plain.second / 1e6);
        }
    }
    benchmark::Shutdown();
    corpus().home.reset();
    return 0;
}
