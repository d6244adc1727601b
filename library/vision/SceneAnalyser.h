#pragma once
// What the vision tagger asks of a picture: classification labels, lines of
// printed text and a feature print. The program's analyser is the platform's
// (platform/vision/SceneAnalysis.h); tests put one with fixed answers in its
// place, so the rules around the answers are tested without a model.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vision/SceneAnalysis.h"

namespace orv::library::vision {

// An 8-bit sRGB picture as the analyses read it: the first three bytes of a
// pixel are red, green and blue; rows are `stride` bytes apart.
struct Picture8 {
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0;
    int stride = 0;         // bytes per row
    int bytesPerPixel = 4;  // RGBA as rendered here

    // Packed RGBA rows.
    static Picture8 rgba(std::vector<std::uint8_t> bytes, int width, int height) {
        return {std::move(bytes), width, height, width * 4, 4};
    }
};

using platform::vision::SceneLabel;
using platform::vision::TextLine;

class SceneAnalyser {
public:
    virtual ~SceneAnalyser() = default;
    // Labels in the order the classifier gives them (lower-case or not).
    virtual std::vector<SceneLabel> classify(const Picture8& picture) = 0;
    virtual std::vector<TextLine> readText(const Picture8& picture) = 0;
    // A fixed-length vector; empty when none was made.
    virtual std::vector<float> featurePrint(const Picture8& picture) = 0;
    // Who made the prints and labels, stored beside the prints so that prints
    // of two extractors are never compared and a new classifier re-tags.
    virtual std::string printExtractor() = 0;
    virtual std::string classifierId() = 0;
};

// The platform's analyser (Picture8 must be packed RGBA for it).
std::shared_ptr<SceneAnalyser> platformAnalyser();

}  // namespace orv::library::vision
