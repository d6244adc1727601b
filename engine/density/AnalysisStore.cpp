// The engine's analysis of a photo: measured once per path and conversion
// frame from a decode capped at 4096 pixels, then served from the store.
#include <cmath>
#include <variant>

#include <tbb/task_arena.h>

#include "engine/ImageProcessor.h"
#include "engine/density/Analysis.h"
#include "engine/density/Constants.h"
#include "imaging/codec/LinearNegative.h"

namespace orv::engine {

// A measurement no conversion can use (a file black in a channel has no
// film base to read) is no analysis: it is neither stored nor handed on, so
// a photo never carries it as if it were a damaged stored one.
std::optional<DensityAnalysis> ImageProcessor::kept(std::optional<DensityAnalysis> analysis, const std::string& path,
                                                    const Frame& userFrame, const CacheTicket& ticket) {
    if (!analysis || !analysis->convertible()) return std::nullopt;
    storeDensityAnalysis(*analysis, path, userFrame, ticket);
    return analysis;
}

std::optional<DensityAnalysis> ImageProcessor::densityAnalysis(const std::string& path, const Frame& userFrame,
                                                               const AnalysisSource& source) {
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    // One measured in the background is the same: it is read once landed
    // (also when it landed just after the look above). When it left nothing
    // (a clear came meanwhile, or the file gives none) this call measures.
    awaitAnalysisInFlight(analysisKey(path, userFrame));
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    if (const auto* file = std::get_if<analysis_source::File>(&source))
        return file->alongsideOthers ? analysisReadingSamples(path, userFrame) : analysisDecodingFile(path, userFrame);
    if (const auto* decode = std::get_if<analysis_source::Decode>(&source))
        return analysisFromDecode(path, userFrame, decode->image, decode->ticket);
    const auto& full = std::get<analysis_source::FullDecode>(source);
    if (imaging::linearNegativeSizeFromFull(path, full.image, densityAnalysisMaxDim))
        return analysisFromFullDecode(path, userFrame, full.image, full.ticket);
    return analysisDecodingFile(path, userFrame);
}

std::optional<DensityAnalysis> ImageProcessor::analysisDecodingFile(const std::string& path, const Frame& userFrame) {
    // Taken before decoding: a clear or a new fixed base that comes while we
    // measure makes this result stale, and it is then not stored.
    const CacheTicket ticket = cacheTicket(path);
    const auto decoded = imaging::decodeLinearNegative(path, densityAnalysisMaxDim);
    if (!decoded) return std::nullopt;
    return analysisFromDecode(path, userFrame, *decoded, ticket);
}

std::optional<DensityAnalysis> ImageProcessor::analysisReadingSamples(const std::string& path, const Frame& userFrame) {
    const CacheTicket ticket = cacheTicket(path);
    const auto grid = [](imaging::Size s) { return densityGridShape(s.width, s.height).step; };
    const auto decoded = imaging::decodeLinearNegativeSamples(path, densityAnalysisMaxDim, grid);
    if (!decoded) return std::nullopt;
    return analysisFromSamples(path, userFrame, decoded->size.width, decoded->size.height, decoded->samples, ticket);
}

std::optional<DensityAnalysis> ImageProcessor::analysisFromDecode(const std::string& path, const Frame& userFrame,
                                                                  const imaging::Image& decoded,
                                                                  const CacheTicket& ticket) {
    // Another caller may have stored it while this one decoded.
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    const auto px = imaging::renderLinearPixels(decoded);
    if (!px || px->width() < 17 || px->height() < 17) return std::nullopt;
    auto analysis = densityAnalyze(*px, userFrame, analysisBaseFija(convParams(path)));
    return kept(std::move(analysis), path, userFrame, ticket);
}

// The same numbers as analysisFromDecode of linearNegativeFromFull(path,
// full, densityAnalysisMaxDim), computing only the reduced pixels the
// analysis samples, never the whole reduced image.
std::optional<DensityAnalysis> ImageProcessor::analysisFromFullDecode(const std::string& path, const Frame& userFrame,
                                                                      const imaging::Image& full,
                                                                      const CacheTicket& ticket) {
    const auto size = imaging::linearNegativeSizeFromFull(path, full, densityAnalysisMaxDim);
    // analysisFromDecode's rule for the reduced image's sides.
    if (!size || size->width < 17 || size->height < 17) return std::nullopt;
    const DensityGridShape shape = densityGridShape(size->width, size->height);
    const auto samples = imaging::linearNegativeSamplesFromFull(path, full, densityAnalysisMaxDim, shape.step);
    if (!samples) return std::nullopt;
    return analysisFromSamples(path, userFrame, size->width, size->height, *samples, ticket);
}

// The width x height decode's pixels on the analysis's sampling grid only
// (densityGridShape of that size).
std::optional<DensityAnalysis> ImageProcessor::analysisFromSamples(const std::string& path, const Frame& userFrame,
                                                                   int width, int height,
                                                                   const imaging::Image& samples,
                                                                   const CacheTicket& ticket) {
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    // analysisFromDecode's rule for the decode's sides.
    if (width < 17 || height < 17) return std::nullopt;
    auto analysis = densityAnalyzeSamples(samples, width, height, userFrame, analysisBaseFija(convParams(path)));
    return kept(std::move(analysis), path, userFrame, ticket);
}

void ImageProcessor::AnalysisInFlight::finish() {
    {
        std::lock_guard lock(mu);
        done = true;
    }
    cv.notify_all();
}

void ImageProcessor::awaitAnalysisInFlight(const std::string& key) {
    std::shared_ptr<AnalysisInFlight> flight;
    {
        std::lock_guard lock(previewCacheLock_);
        auto it = analysesInFlight_.find(key);
        if (it == analysesInFlight_.end()) return;
        flight = it->second;
    }
    std::unique_lock lock(flight->mu);
    flight->cv.wait(lock, [&] { return flight->done; });
}

bool ImageProcessor::densityAnalysisUnderWay(const std::string& path, const Frame& userFrame) const {
    const std::string key = analysisKey(path, userFrame);
    std::lock_guard lock(previewCacheLock_);
    return analysesInFlight_.count(key) > 0;
}

platform::SerialQueue& ImageProcessor::analysisQueue() {
    std::call_once(analysisQueueOnce_,
                   [this] { analysisQueue_ = std::make_unique<platform::SerialQueue>("com.orv.analysis"); });
    return *analysisQueue_;
}

bool ImageProcessor::densityAnalysisInBackground(const std::string& path, const Frame& userFrame) {
    const std::string key = analysisKey(path, userFrame);
    auto flight = std::make_shared<AnalysisInFlight>();
    {
        std::lock_guard lock(previewCacheLock_);
        if (densityAnalysisMap_.count(key) || analysesInFlight_.count(key)) return false;
        analysesInFlight_.emplace(key, flight);
    }
    // Ends the flight however the measurement ends (a throw included), so no
    // caller waits for it for ever.
    struct Landing {
        Landing(ImageProcessor* e, std::string k, std::shared_ptr<AnalysisInFlight> f)
            : engine(e), key(std::move(k)), flight(std::move(f)) {}
        Landing(const Landing&) = delete;
        Landing& operator=(const Landing&) = delete;
        ImageProcessor* engine;
        std::string key;
        std::shared_ptr<AnalysisInFlight> flight;
        ~Landing() {
            {
                std::lock_guard lock(engine->previewCacheLock_);
                engine->analysesInFlight_.erase(key);
            }
            flight->finish();
        }
    };
    auto landing = std::make_shared<Landing>(this, key, flight);
    analysisQueue().async([this, path, userFrame, landing]() mutable {
        // Isolated: while its own loops run, this thread takes on no other
        // task, which could be a caller waiting for this very measurement.
        tbb::this_task_arena::isolate([&] { analysisReadingSamples(path, userFrame); });
        landing.reset();
    });
    return true;
}

}  // namespace orv::engine
