#pragma once
// library/vision — the automatic index of a photo. VisionTagger turns one
// image file into bilingual subject tags, printed text, a feature print for
// similarity and the names of its dominant colours; it keeps no state and
// writes nothing (VisionIndex stores what it returns). Every analysis works
// on a picture of at most 1024 pixels on the long side, turned upright; a
// negative is first inverted by the engine's classic "generic" inversion.
// The pixel analyses and the analyser read an 8-bit sRGB rendering of it.
//
// May call: the engine (classic inversion), imaging (decoding), the scene
// analyser (platform/vision behind an interface tests replace).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/vision/SceneAnalyser.h"

namespace orv::library::vision {

// The result of one analysis.
struct AIAnalysis {
    std::vector<std::string> tags;    // labels with their Spanish tags, then the shadow tags
    std::string ocrText;              // recognised lines joined by single blanks
    std::optional<std::string> featurePrint;  // raw 32-bit floats, machine order
    std::vector<std::string> colors;  // English and Spanish alternating
    // False when the file could not be read or decoded: nothing was looked
    // at, so the result says nothing about the photo and must not replace
    // what an earlier analysis found.
    bool pictureRead = false;
};

// Labels kept: confidence strictly above this, at most kMaxLabels of them.
inline constexpr float kMinLabelConfidence = 0.15f;
inline constexpr float kMinTextConfidence = 0.4f;
inline constexpr std::size_t kMaxLabels = 20;
// Long side of the analysed picture (and of the decode for suggestions).
inline constexpr int kAnalysisSide = 1024;

// Always owned by a std::shared_ptr: work handed to a worker keeps it alive.
class VisionTagger : public std::enable_shared_from_this<VisionTagger> {
public:
    explicit VisionTagger(std::shared_ptr<SceneAnalyser> analyser);
    virtual ~VisionTagger() = default;
    // The program's tagger, on the platform's analyser.
    static std::shared_ptr<VisionTagger> shared();

    SceneAnalyser& analyser() const { return *analyser_; }

    // The picture to analyse: the file at most 1024 px long, upright, a
    // negative inverted; none when the file is no regular file or does not
    // decode (a FIFO or device is never opened for reading).
    virtual std::optional<Picture8> positiveForAnalysis(const std::string& path, bool isNegative) const;

    // One analysis on the calling thread.
    AIAnalysis analyze(const std::string& path, bool isNegative) const;
    AIAnalysis analyzePicture(const Picture8& picture) const;
    // The same on a utility worker; `completion` runs there exactly once,
    // with the empty analysis when anything fails.
    void analyzeImage(const std::string& path, bool isNegative, std::function<void(AIAnalysis)> completion) const;

    // Up to 20 lower-cased English labels, untranslated, for the page's
    // suggestions; empty when the file cannot be read. The file is decoded
    // reduced (long side 1024), never whole.
    std::vector<std::string> suggestedLabels(const std::string& path) const;
    // The same on a user-initiated worker; `completion` runs there once.
    void tagImage(const std::string& path, std::function<void(std::vector<std::string>)> completion) const;
    // Every path at once: `progress(position, total)` on the main queue as
    // each one arrives (position of that path in the input, from 1), then
    // `completion` on the main queue with (path, labels) in order of arrival.
    using Tagged = std::vector<std::pair<std::string, std::vector<std::string>>>;
    void tagImages(const std::vector<std::string>& paths, std::function<void(int, int)> progress,
                   std::function<void(Tagged)> completion) const;

    // English label → Spanish tag (168 labels).
    static const std::unordered_map<std::string, std::string>& tagTranslations();
    // Each label lower-cased, followed by its Spanish tag when it has one not
    // yet in the list.
    static std::vector<std::string> bilingualTags(const std::vector<std::string>& labels);

private:
    std::vector<std::string> keptLabels(const Picture8& picture) const;
    std::shared_ptr<SceneAnalyser> analyser_;
};

std::string lowerCased(const std::string& text);

}  // namespace orv::library::vision
