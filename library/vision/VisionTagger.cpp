/*
 * Turns one image file into an AIAnalysis or a list of suggested labels. A regular file is decoded
 * reduced and upright, inverted first when it is a negative, converted from Display P3 to 8-bit
 * sRGB, and then read by the scene analyser and the pixel analyses. analyze and suggestedLabels do
 * this work on the calling thread. analyzeImage, tagImage and tagImages run it on global queues,
 * where a thrown std::exception becomes an empty result. tagImages starts one tagImage per path,
 * gathers the answers under a mutex, and posts the whole list to the main queue once the last
 * answer arrives.
 */
#include "library/vision/VisionTagger.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/ImageProcessor.h"
#include "engine/classic/ClassicInversion.h"
#include "imaging/Render.h"
#include "imaging/codec/Decode.h"
#include "imaging/color/ColorSpaces.h"
#include "library/vision/PixelAnalyses.h"
#include "platform/queues.h"
#include "platform/unicode.h"

namespace orv::library::vision {

namespace {

// A path from the page or a catalog may name anything: reading a FIFO
// would block for ever and a device has no end.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    // The empty path is refused before stat is called. stat follows symlinks, so a link to a
    // regular file passes.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<imaging::Image> decodeReduced(const std::string& path) {
    if (!isRegularFile(path)) return std::nullopt;
    imaging::DecodeOptions o;
    // Bounds the long side, so a 6000×4000 scan decodes at no more than 1024 pixels on that side.
    o.maxDim = kAnalysisSide;
    o.applyOrientation = true;
    return imaging::decodeImage(path, o);
}

// The 8-bit sRGB rendering of a working-space picture.
std::optional<Picture8> rendered(imaging::Image img) {
    if (img.empty()) return std::nullopt;
    img.extentX = img.extentY = 0;
    // The working picture is taken as encoded Display P3. The analyses read sRGB, so it is
    // converted before rendering.
    imaging::convertColor(img, imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded, imaging::ColorSpace::SRGB,
                          imaging::Encoding::Encoded);
    auto bytes = imaging::renderBytes8(img, 4);
    // A failed render yields no picture, and callers treat that like an unreadable file.
    if (bytes.empty()) return std::nullopt;
    return Picture8::rgba(std::move(bytes), img.width(), img.height());
}

std::string joinedLines(const std::vector<TextLine>& lines) {
    std::string out;
    for (const auto& line : lines) {
        // A line is kept only when its confidence is strictly above 0.4, so a line at exactly 0.4
        // is dropped. The negated comparison also drops a NaN confidence.
        if (!(line.confidence > kMinTextConfidence) || line.text.empty()) continue;
        if (!out.empty()) out += ' ';
        out += line.text;
    }
    return out;
}

void logFailure(const char* job, const std::exception& e) { platform::logJobFailure(job, e.what()); }

}  // namespace

std::string lowerCased(const std::string& text) { return platform::toLowerCase(text); }

VisionTagger::VisionTagger(std::shared_ptr<SceneAnalyser> analyser) : analyser_(std::move(analyser)) {}

std::shared_ptr<VisionTagger> VisionTagger::shared() {
    // A function-local static, built once on first use and shared by every caller for the rest of
    // the program.
    static const auto tagger = std::make_shared<VisionTagger>(platformAnalyser());
    return tagger;
}

std::optional<Picture8> VisionTagger::positiveForAnalysis(const std::string& path, bool isNegative) const {
    auto picture = decodeReduced(path);
    if (!picture) return std::nullopt;
    if (!isNegative) return rendered(std::move(*picture));
    return rendered(engine::classic::invertNegative(engine::ImageProcessor::shared(), *picture, "generic"));
}

std::vector<std::string> VisionTagger::keptLabels(const Picture8& picture) const {
    std::vector<std::string> labels;
    for (const auto& l : analyser_->classify(picture)) {
        // Strictly above 0.15, and a NaN confidence is dropped too. Labels keep the analyser's
        // order.
        if (!(l.confidence > kMinLabelConfidence)) continue;
        labels.push_back(lowerCased(l.label));
        // The loop stops at the twentieth kept label, so later labels are never lower-cased.
        if (labels.size() == kMaxLabels) break;
    }
    return labels;
}

AIAnalysis VisionTagger::analyzePicture(const Picture8& picture) const {
    AIAnalysis a;
    a.pictureRead = true;
    a.tags = bilingualTags(keptLabels(picture));
    for (auto& t : shadowTags(picture)) a.tags.push_back(std::move(t));
    a.ocrText = joinedLines(analyser_->readText(picture));
    auto print = analyser_->featurePrint(picture);
    // n floats become n·sizeof(float) raw bytes. An empty print leaves featurePrint unset rather
    // than storing an empty string.
    if (!print.empty()) a.featurePrint = std::string(reinterpret_cast<const char*>(print.data()), print.size() * sizeof(float));
    a.colors = dominantColors(picture);
    return a;
}

AIAnalysis VisionTagger::analyze(const std::string& path, bool isNegative) const {
    auto picture = positiveForAnalysis(path, isNegative);
    // An unreadable file gives the default analysis, whose pictureRead is false, so callers do not
    // overwrite earlier results with it.
    if (!picture) return {};
    return analyzePicture(*picture);
}

void VisionTagger::analyzeImage(const std::string& path, bool isNegative,
                                std::function<void(AIAnalysis)> completion) const {
    // Capturing shared_from_this keeps the tagger alive until the task ends, which requires that
    // the tagger is owned by a shared_ptr.
    platform::GlobalQueue::shared().async(platform::QoS::utility, [self = shared_from_this(), path, isNegative, completion] {
        AIAnalysis a;
        try {
            a = self->analyze(path, isNegative);
        } catch (const std::exception& e) {
            logFailure("analyzeImage", e);
            // completion still runs once, with the empty analysis.
            a = {};
        }
        completion(std::move(a));
    });
}

std::vector<std::string> VisionTagger::suggestedLabels(const std::string& path) const {
    auto picture = decodeReduced(path);
    if (!picture) return {};
    auto bytes = rendered(std::move(*picture));
    return bytes ? keptLabels(*bytes) : std::vector<std::string>{};
}

void VisionTagger::tagImage(const std::string& path, std::function<void(std::vector<std::string>)> completion) const {
    platform::GlobalQueue::shared().async(platform::QoS::userInitiated, [self = shared_from_this(), path, completion] {
        std::vector<std::string> labels;
        try {
            labels = self->suggestedLabels(path);
        } catch (const std::exception& e) {
            logFailure("tagImage", e);
            labels.clear();
        }
        completion(std::move(labels));
    });
}

void VisionTagger::tagImages(const std::vector<std::string>& paths, std::function<void(int, int)> progress,
                             std::function<void(Tagged)> completion) const {
    struct Shared {
        std::mutex mu;
        Tagged arrived;
        std::atomic<std::size_t> left;
    };
    const int total = int(paths.size());
    if (paths.empty()) {
        // Even with no paths, completion is posted to the main queue and never called before
        // tagImages returns.
        platform::mainqueue::post([completion] { completion({}); });
        return;
    }
    auto shared = std::make_shared<Shared>();
    // The counter is set before any task starts, so a fast early answer cannot bring it to zero
    // too soon.
    shared->left = paths.size();
    for (int i = 0; i < total; ++i) {
        tagImage(paths[i], [shared, path = paths[i], position = i + 1, total, progress,
                            completion](std::vector<std::string> labels) {
            {
                std::lock_guard lk(shared->mu);
                shared->arrived.emplace_back(path, std::move(labels));
            }
            // Positions are input positions and answers arrive in any order, so progress may
            // report 3 of 5 before 1 of 5.
            if (progress) platform::mainqueue::post([progress, position, total] { progress(position, total); });
            // The decrement is atomic, so only the last answer sees zero and posts completion.
            if (--shared->left == 0)
                platform::mainqueue::post([shared, completion] {
                    Tagged list;
                    {
                        std::lock_guard lk(shared->mu);
                        list = std::move(shared->arrived);
                    }
                    completion(std::move(list));
                });
        });
    }
}

}  // namespace orv::library::vision
