// The metadata read of a camera file and of a large scan, made here: a
// 6000 x 4000 DNG laid out as cameras do (a JPEG preview first, the raw
// mosaic in a sub-directory) and a 9000 x 6000 16-bit TIFF scan, each with
// its capture date. readMetadata reads the file's structure through reads of
// its own; next to it, exiv2 opening the same file by name (it maps the
// whole file) in the same run. The figure is the ratio of the times
// (printed at the end); read_kB is what readMetadata read of the file.
#include "bench/ratio_reporter.h"
#include "imaging/codec/Metadata.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Files {
    std::unique_ptr<orv::test::TempHome> home;
    fs::path dng, scan;
};

Files& files() {
    static Files f;
    return f;
}

constexpr const char* kShot = "2024:05:06 07:08:09";

void setUp() {
    Files& f = files();
    f.home = std::make_unique<orv::test::TempHome>();
    const fs::path dir = f.home->dir("bench");
    orv::test::DngFixture d;
    d.jpegPreview = true;
    d.captureDate = kShot;
    f.dng = orv::test::writeDng(dir / "camera.dng", orv::test::syntheticNegative(6000, 4000), d);
    orv::test::TiffFixture t;
    t.captureDate = kShot;
    t.rowsPerStrip = 64;
    f.scan = orv::test::writeTiff(dir / "scan.tif", orv::test::syntheticNegative(9000, 6000), t);
}

// Bytes this process has read through read() and pread() so far.
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long v = 0;
    while (io >> key >> v)
        if (key == "rchar:") return v;
    return 0;
}

template <class Fn>
void measure(benchmark::State& state, Fn&& fn) {
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fn();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void exiv2ByName(benchmark::State& state, const fs::path& file) {
    measure(state, [&] {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        benchmark::DoNotOptimize(image->exifData().count());
    });
}

void ours(benchmark::State& state, const fs::path& file) {
    const long long before = bytesRead();
    measure(state, [&] {
        auto md = orv::imaging::readMetadata(file);
        if (!md || md->dateTimeOriginal != std::string(kShot)) state.SkipWithError("no capture date");
    });
    state.counters["read_kB"] = double(bytesRead() - before) / 1e3 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["file_MB"] = double(fs::file_size(file)) / 1e6;
}

void BM_Baseline_Exiv2ByName_Dng(benchmark::State& s) { exiv2ByName(s, files().dng); }
void BM_Baseline_Exiv2ByName_Scan(benchmark::State& s) { exiv2ByName(s, files().scan); }
void BM_ReadMetadata_Dng(benchmark::State& s) { ours(s, files().dng); }
void BM_ReadMetadata_Scan(benchmark::State& s) { ours(s, files().scan); }

}  // namespace

BENCHMARK(BM_Baseline_Exiv2ByName_Dng)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ReadMetadata_Dng)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_Baseline_Exiv2ByName_Scan)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ReadMetadata_Scan)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setUp();
    orv::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* kind : {"Dng", "Scan"}) {
        const double base = reporter.times[std::string("BM_Baseline_Exiv2ByName_") + kind + "/min_time:0.500/manual_time"];
        const double ours = reporter.times[std::string("BM_ReadMetadata_") + kind + "/min_time:0.500/manual_time"];
        if (base > 0 && ours > 0) std::cout << kind << ": readMetadata / exiv2 by name = " << ours / base << "x\n";
    }
    benchmark::Shutdown();
    files().home.reset();
    return 0;
}
