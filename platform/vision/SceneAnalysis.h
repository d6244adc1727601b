#pragma once
// What a picture shows, for the library's tags and similar-photo search:
// classification labels (a COCO-80 detector converted at build time), printed
// text (Tesseract, Spanish and English) and a feature print (a perceptual
// hash plus a colour histogram, no model). Pictures are 8-bit sRGB RGBA,
// packed rows. A missing model is a clear state: no labels, the rest as usual.
#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform::vision {

struct SceneLabel {
    std::string label;  // lower-case English
    float confidence = 0;
};

struct TextLine {
    std::string text;  // trimmed, never blank
    float confidence = 0;  // 0..1
};

// Labels in confidence order; empty when the model is missing or finds nothing.
// Thread-safe: the one network runs one picture at a time.
std::vector<SceneLabel> classifyScene(const std::uint8_t* rgba, int width, int height);
// Whether the classifier's model loaded (loads it on first call).
bool sceneClassifierAvailable();
// The running classifier's identity: "centernet-coco-1", or "ninguno" without a model.
std::string sceneClassifierId();

// Lines of printed text, in reading order. Each calling thread keeps its own
// recogniser (about 40 MB, half a second to start), so callers should use a
// few long-lived threads. Without Tesseract's language data: no lines.
std::vector<TextLine> recognizeText(const std::uint8_t* rgba, int width, int height);

// The extractor's name, stored beside the prints so two extractors never meet.
inline constexpr const char* kFeaturePrintExtractor = "orv-fp1";
inline constexpr int kFeaturePrintLength = 112;
// kFeaturePrintLength floats; close prints mean similar pictures (Euclidean).
// Empty for an empty picture.
std::vector<float> featurePrint(const std::uint8_t* rgba, int width, int height);

}  // namespace orv::platform::vision
