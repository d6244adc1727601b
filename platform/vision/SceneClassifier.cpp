// The scene classifier: the COCO-80 CenterNet converted at build time
// (models/centernet-coco.pb, cut at its class heat maps). It reads a
// 1 × 512 × 512 × 3 RGB picture in 0..255 (at 0..1 it finds nothing) and
// gives 1 × 80 × 128 × 128 heats; SceneLabels turns them into labels.
#include "platform/vision/ModelNet.h"
#include "platform/vision/SceneAnalysis.h"
#include "platform/vision/SceneLabels.h"

#include <opencv2/imgproc.hpp>

#include <mutex>

namespace orv::platform::vision {

namespace {

constexpr int kInputSide = 512;
constexpr int kHeatSide = 128;

ModelNet& classifier() {
    static ModelNet* c = loadModelNet("centernet-coco.pb", "visión: sin modelo de escenas (centernet-coco.pb); las fotos no tendrán etiquetas");
    return *c;
}

}  // namespace

bool sceneClassifierAvailable() { return classifier().loaded; }

std::string sceneClassifierId() { return sceneClassifierAvailable() ? "centernet-coco-1" : "ninguno"; }

std::vector<SceneLabel> classifyScene(const std::uint8_t* rgba, int width, int height) {
    if (!rgba || width < 1 || height < 1) return {};
    ModelNet& c = classifier();
    if (!c.loaded) return {};
    try {
        const cv::Mat src(height, width, CV_8UC4, const_cast<std::uint8_t*>(rgba));
        cv::Mat rgb, square;
        cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
        const bool shrinking = width >= kInputSide && height >= kInputSide;
        cv::resize(rgb, square, cv::Size(kInputSide, kInputSide), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        const cv::Mat blob = cv::dnn::blobFromImage(square, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
        cv::Mat heat;
        {
            std::lock_guard g(c.lock);
            c.net.setInput(blob);
            heat = c.net.forward().clone();
        }
        if (heat.dims != 4 || heat.size[1] != kCocoClasses || heat.size[2] != kHeatSide || heat.size[3] != kHeatSide)
            return {};
        return labelsFromHeat(heat.ptr<float>(), kCocoClasses, kHeatSide);
    } catch (const cv::Exception&) {
        return {};
    }
}

}  // namespace orv::platform::vision
