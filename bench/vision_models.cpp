// The platform's scene analysis of one 1024-pixel picture (darknet's dog.jpg
// when installed, else a generated scene): the classifier alone is the
// baseline; beside it the full analysis (labels, text, feature print) and
// each other part, as ratios to that classifier pass in this run. The
// recognisers are warmed first: model load and Tesseract's start are one-off
// costs of a process or thread, not of a picture.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "bench/ratio_reporter.h"
#include "platform/vision/SceneAnalysis.h"

namespace {

namespace vision = orv::platform::vision;

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
};

const Picture& picture() {
    static const Picture p = [] {
        cv::Mat bgr = cv::imread("/usr/share/darknet/data/dog.jpg");
        if (bgr.empty()) {
            bgr.create(576, 768, CV_8UC3);
            for (int y = 0; y < bgr.rows; ++y)
                bgr.row(y).setTo(y < 300 ? cv::Scalar(255, 150 + y / 3, 80) : cv::Scalar(40, 140, 60));
            cv::circle(bgr, {500, 150}, 80, cv::Scalar(30, 30, 220), cv::FILLED);
        }
        const double scale = 1024.0 / std::max(bgr.cols, bgr.rows);
        cv::Mat sized, rgba;
        cv::resize(bgr, sized, {}, scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
        cv::cvtColor(sized, rgba, cv::COLOR_BGR2RGBA);
        return Picture{rgba.cols, rgba.rows, std::vector<std::uint8_t>(rgba.data, rgba.data + rgba.total() * 4)};
    }();
    return p;
}

void warm() {
    static const bool once = [] {
        const Picture& p = picture();
        vision::classifyScene(p.rgba.data(), p.w, p.h);
        return true;
    }();
    (void)once;
}

void Classifier(benchmark::State& state) {
    warm();
    const Picture& p = picture();
    for (auto _ : state) benchmark::DoNotOptimize(vision::classifyScene(p.rgba.data(), p.w, p.h));
}

void Text(benchmark::State& state) {
    const Picture& p = picture();
    vision::recognizeText(p.rgba.data(), p.w, p.h);  // this thread's recogniser starts here
    for (auto _ : state) benchmark::DoNotOptimize(vision::recognizeText(p.rgba.data(), p.w, p.h));
}

void Print(benchmark::State& state) {
    const Picture& p = picture();
    for (auto _ : state) benchmark::DoNotOptimize(vision::featurePrint(p.rgba.data(), p.w, p.h));
}

void FullAnalysis(benchmark::State& state) {
    warm();
    const Picture& p = picture();
    vision::recognizeText(p.rgba.data(), p.w, p.h);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vision::classifyScene(p.rgba.data(), p.w, p.h));
        benchmark::DoNotOptimize(vision::recognizeText(p.rgba.data(), p.w, p.h));
        benchmark::DoNotOptimize(vision::featurePrint(p.rgba.data(), p.w, p.h));
    }
}

}  // namespace

BENCHMARK(Classifier)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Text)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Print)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FullAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!vision::sceneClassifierAvailable())
        std::printf("no scene model: the classifier figures measure an empty pass (scripts/install-deps.sh)\n");
    orv::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double classifierMs = 0;
    for (auto& [name, t] : reporter.times)
        if (name.starts_with("Classifier")) classifierMs = t;
    if (classifierMs > 0)
        for (auto& [name, t] : reporter.times)
            std::printf("%-40s %8.1f ms  %5.2fx the classifier\n", name.c_str(), t, t / classifierMs);
    return 0;
}
