// Imaging throughput on a 6000 x 4000 picture made here: decoding, decoding
// with reduction, Lanczos reduction, turn + straighten + crop, and JPEG
// encoding. Every figure is reported as a ratio to a plain copy of the same
// float buffer into a warm buffer (bench/warm_copy.h, one thread) measured in
// this run (x_copy), and the decode-and-reduce and
// Lanczos figures also next to the vips command-line tool on the same files
// (x_vips) when it is installed (scripts/bench.sh installs it; it is never a
// dependency of the product).
#include "bench/warm_copy.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/Encode.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using namespace orv::imaging;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 6000, kH = 4000, kTarget = 1600;

struct World {
    std::unique_ptr<orv::test::TempHome> home;
    fs::path jpeg, tiff16;
    Image image;
    Image reduced;
    double copySeconds = 0;
    double vipsThumbnailSeconds = 0;  // decode + reduce of the JPEG
    double vipsResizeSeconds = 0;     // Lanczos resize of the 16-bit TIFF
};

World& world() {
    static World w;
    return w;
}

// A picture with detail at every scale, so codecs and kernels do real work.
Image makePicture() {
    Image im(kW, kH);
    for (int y = 0; y < kH; ++y) {
        float* p = im.row(y);
        for (int x = 0; x < kW; ++x, p += 4) {
            const unsigned h = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 2246822519u);
            const float noise = float(h >> 24) / 255.0f * 0.08f;
            p[0] = 0.1f + 0.7f * float(x) / kW + noise;
            p[1] = 0.1f + 0.7f * float(y) / kH + noise;
            p[2] = 0.5f + 0.4f * float((x / 37 + y / 23) & 1) - noise;
            p[3] = 1.0f;
        }
    }
    return im;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeCommand(const std::string& cmd, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) return 0;
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return median(t);
}

void setUp() {
    World& w = world();
    w.home = std::make_unique<orv::test::TempHome>();
    const fs::path dir = w.home->dir("bench");
    w.image = makePicture();
    w.jpeg = dir / "big.jpg";
    w.tiff16 = dir / "big16.tif";
    writeImageFile(w.image, w.jpeg, {.format = EncodeFormat::Jpeg, .quality = 0.9});
    writeImageFile(w.image, w.tiff16, {.format = EncodeFormat::Tiff16, .fastCompression = true});
    w.reduced = lanczos(w.image, kTarget, kTarget * kH / kW);

    w.copySeconds = orv::bench::WarmCopy(w.image, /*oneThread=*/true).medianSeconds(5);

    if (std::system("command -v vips >/dev/null 2>&1") == 0) {
        const std::string out = (dir / "out.v").string();
        w.vipsThumbnailSeconds = timeCommand("vips thumbnail " + w.jpeg.string() + " " + out + " " +
                                                 std::to_string(kTarget), 3);
        w.vipsResizeSeconds = timeCommand("vips resize " + w.tiff16.string() + " " + out + " " +
                                              std::to_string(double(kTarget) / kW) + " --kernel lanczos3", 3);
    }
}

// Runs `fn` under manual timing and reports ratios to the copy and to vips.
template <class Fn>
void measure(benchmark::State& state, double vipsSeconds, Fn&& fn) {
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        fn();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    const double per = total / double(state.iterations());
    state.counters["x_copy"] = per / world().copySeconds;
    if (vipsSeconds > 0) state.counters["x_vips"] = per / vipsSeconds;
}

void BM_Baseline_CopyFloatBuffer(benchmark::State& state) {
    orv::bench::WarmCopy copy(world().image, /*oneThread=*/true);
    measure(state, 0, [&] { copy.copy(); });
}

void BM_a_DecodeFullTiff16(benchmark::State& state) {
    measure(state, 0, [] { benchmark::DoNotOptimize(decodeImage(world().tiff16)); });
}

void BM_a_DecodeFullJpegQ90(benchmark::State& state) {
    measure(state, 0, [] { benchmark::DoNotOptimize(decodeImage(world().jpeg)); });
}

void BM_b_DecodeReduceJpeg1600(benchmark::State& state) {
    measure(state, world().vipsThumbnailSeconds,
            [] { benchmark::DoNotOptimize(decodeImage(world().jpeg, {.maxDim = kTarget})); });
}

void BM_b_DecodeReduceTiff16_1600(benchmark::State& state) {
    measure(state, 0, [] { benchmark::DoNotOptimize(decodeImage(world().tiff16, {.maxDim = kTarget})); });
}

void BM_c_Lanczos6000to1600(benchmark::State& state) {
    measure(state, 0, [] { benchmark::DoNotOptimize(lanczos(world().image, kTarget, kTarget * kH / kW)); });
}

// The same work as vips resize on the file: load the 16-bit TIFF, reduce.
void BM_c_Tiff16LoadAndLanczos1600(benchmark::State& state) {
    measure(state, world().vipsResizeSeconds, [] {
        DecodeOptions o;
        o.color = DecodeOptions::Color::AsStored;
        auto img = decodeImage(world().tiff16, o);
        benchmark::DoNotOptimize(lanczos(*img, kTarget, kTarget * kH / kW));
    });
}

void BM_d_TurnStraightenCrop80(benchmark::State& state) {
    const double crop[5] = {0.1, 0.1, 0.8, 0.8, 1.5};
    measure(state, 0, [&] {
        Image turned = rotate90Steps(world().image, 1);
        benchmark::DoNotOptimize(rotateAndCrop(turned, crop));
    });
}

void BM_e_JpegEncode1600(benchmark::State& state) {
    measure(state, 0, [] {
        benchmark::DoNotOptimize(encodeImage(world().reduced, {.format = EncodeFormat::Jpeg, .quality = 0.9}));
    });
}

// A full-size export's encode: quantising and compressing 24 megapixels.
void BM_e_JpegEncodeFull(benchmark::State& state) {
    measure(state, 0, [] {
        benchmark::DoNotOptimize(encodeImage(world().image, {.format = EncodeFormat::Jpeg, .quality = 0.9}));
    });
}

}  // namespace

BENCHMARK(BM_Baseline_CopyFloatBuffer)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_a_DecodeFullTiff16)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_a_DecodeFullJpegQ90)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_b_DecodeReduceJpeg1600)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_b_DecodeReduceTiff16_1600)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_c_Lanczos6000to1600)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_c_Tiff16LoadAndLanczos1600)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_d_TurnStraightenCrop80)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_e_JpegEncode1600)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_e_JpegEncodeFull)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world().home.reset();
    return 0;
}
