#include "platform/vision/SceneAnalysis.h"

namespace orv::platform::vision {

// Until the models are wired in, every analysis finds nothing.
std::vector<SceneLabel> classifyScene(const std::uint8_t*, int, int) { return {}; }
bool sceneClassifierAvailable() { return false; }
std::string sceneClassifierId() { return "ninguno"; }
std::vector<TextLine> recognizeText(const std::uint8_t*, int, int) { return {}; }
std::vector<float> featurePrint(const std::uint8_t*, int, int) { return {}; }

}  // namespace orv::platform::vision
