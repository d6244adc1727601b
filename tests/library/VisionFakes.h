#pragma once
// A scene analyser with fixed answers, so the tagger's and the index's rules
// are tested without a model, and pictures made of horizontal colour bands.
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/vision/SceneAnalyser.h"
#include "library/vision/VisionTagger.h"

namespace orv::test {

struct FakeAnalyser : library::vision::SceneAnalyser {
    std::vector<library::vision::SceneLabel> labels;
    std::vector<library::vision::TextLine> lines;
    // The print: by default the mean red, green and blue bytes of the picture
    // and its width, so different pictures get different prints.
    bool makePrint = true;
    std::string extractor = "fake-fp";
    std::string classifier = "fake-classifier";
    bool throwOnClassify = false;
    // Runs as each picture is classified (a test may block or change things).
    std::function<void(const library::vision::Picture8&)> onClassify;

    std::atomic<int> classified{0};
    std::mutex mu;
    std::vector<std::pair<int, int>> sizes;  // of every classified picture

    std::vector<library::vision::SceneLabel> classify(const library::vision::Picture8& p) override {
        {
            std::lock_guard lk(mu);
            sizes.emplace_back(p.width, p.height);
        }
        ++classified;
        if (onClassify) onClassify(p);
        if (throwOnClassify) throw std::runtime_error("classifier failed");
        return labels;
    }
    std::vector<library::vision::TextLine> readText(const library::vision::Picture8&) override { return lines; }
    std::vector<float> featurePrint(const library::vision::Picture8& p) override {
        if (!makePrint) return {};
        double sum[3] = {0, 0, 0};
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int c = 0; c < 3; ++c) sum[c] += p.bytes[std::size_t(y) * p.stride + std::size_t(x) * p.bytesPerPixel + c];
        const double n = double(p.width) * p.height;
        return {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), float(p.width)};
    }
    std::string printExtractor() override { return extractor; }
    std::string classifierId() override { return classifier; }
};

inline std::shared_ptr<library::vision::VisionTagger> taggerWith(std::shared_ptr<FakeAnalyser> fake) {
    return std::make_shared<library::vision::VisionTagger>(std::move(fake));
}

struct Band {
    int rows;
    std::uint8_t r, g, b;
};
// A picture `width` wide made of the bands from top to bottom.
inline library::vision::Picture8 bands(int width, const std::vector<Band>& list) {
    int height = 0;
    for (const auto& b : list) height += b.rows;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(width) * height * 4);
    for (const auto& b : list)
        for (int y = 0; y < b.rows; ++y)
            for (int x = 0; x < width; ++x) bytes.insert(bytes.end(), {b.r, b.g, b.b, 255});
    return library::vision::Picture8::rgba(std::move(bytes), width, height);
}

}  // namespace orv::test
