/*
 * Adapts the platform's vision functions to SceneAnalyser. Each analysis passes the picture's
 * bytes straight through when they are packed RGBA and otherwise returns an empty result.
 * platformAnalyser hands out one shared instance.
 */
#include "library/vision/SceneAnalyser.h"

namespace orv::library::vision {

namespace {

namespace pv = platform::vision;

class PlatformAnalyser final : public SceneAnalyser {
public:
    std::vector<SceneLabel> classify(const Picture8& p) override {
        return packed(p) ? pv::classifyScene(p.bytes.data(), p.width, p.height) : std::vector<SceneLabel>{};
    }
    std::vector<TextLine> readText(const Picture8& p) override {
        return packed(p) ? pv::recognizeText(p.bytes.data(), p.width, p.height) : std::vector<TextLine>{};
    }
    std::vector<float> featurePrint(const Picture8& p) override {
        return packed(p) ? pv::featurePrint(p.bytes.data(), p.width, p.height) : std::vector<float>{};
    }
    std::string printExtractor() override { return pv::kFeaturePrintExtractor; }
    std::string classifierId() override { return pv::sceneClassifierId(); }

private:
    // The platform reads packed RGBA rows only.
    static bool packed(const Picture8& p) {
        // The platform calls are given only the data pointer, width and height, with no stride, so
        // a padded row or a 3-byte pixel would be misread.
        return p.width > 0 && p.height > 0 && p.bytesPerPixel == 4 && p.stride == p.width * 4 &&
               p.bytes.size() >= std::size_t(p.stride) * std::size_t(p.height);
    }
};

}  // namespace

std::shared_ptr<SceneAnalyser> platformAnalyser() {
    // The analyser is built on the first call, under C++ thread-safe static initialisation, and
    // every caller shares this one object.
    static const auto analyser = std::make_shared<PlatformAnalyser>();
    return analyser;
}

}  // namespace orv::library::vision
