// The engine's analysis of a photo: measured once per path and conversion
// frame from a decode capped at 4096 pixels, then served from the store.
#include <cmath>

#include "engine/ImageProcessor.h"
#include "engine/density/Analysis.h"
#include "engine/density/Constants.h"
#include "imaging/codec/LinearNegative.h"

namespace orv::engine {

std::optional<DensityAnalysis> ImageProcessor::densityAnalysisComputingIfNeeded(const std::string& path,
                                                                                const Frame& userFrame) {
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    // Taken before decoding: a clear or a new fixed base that comes while we
    // measure makes this result stale, and it is then not stored.
    const CacheTicket ticket = cacheTicket(path);
    const auto decoded = imaging::decodeLinearNegative(path, densityAnalysisMaxDim);
    if (!decoded) return std::nullopt;
    return densityAnalysisFromDecode(path, userFrame, *decoded, ticket);
}

std::optional<DensityAnalysis> ImageProcessor::densityAnalysisReadingSamples(const std::string& path,
                                                                            const Frame& userFrame) {
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    const CacheTicket ticket = cacheTicket(path);
    const auto grid = [](imaging::Size s) { return densityGridShape(s.width, s.height).step; };
    const auto decoded = imaging::decodeLinearNegativeSamples(path, densityAnalysisMaxDim, grid);
    if (!decoded) return std::nullopt;
    return densityAnalysisFromSamples(path, userFrame, decoded->size.width, decoded->size.height, decoded->samples,
                                      ticket);
}

std::optional<DensityAnalysis> ImageProcessor::densityAnalysisFromDecode(const std::string& path,
                                                                        const Frame& userFrame,
                                                                        const imaging::Image& decoded,
                                                                        const CacheTicket& ticket) {
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    const auto px = imaging::renderLinearPixels(decoded);
    if (!px || px->width() < 17 || px->height() < 17) return std::nullopt;
    auto analysis = densityAnalyze(*px, userFrame, analysisBaseFija(convParams(path)));
    if (analysis) storeDensityAnalysis(*analysis, path, userFrame, ticket);
    return analysis;
}

std::optional<DensityAnalysis> ImageProcessor::densityAnalysisFromFullDecode(const std::string& path,
                                                                            const Frame& userFrame,
                                                                            const imaging::Image& full,
                                                                            const CacheTicket& ticket) {
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    const auto size = imaging::linearNegativeSizeFromFull(path, full, densityAnalysisMaxDim);
    // densityAnalysisFromDecode's rule for the reduced image's sides.
    if (!size || size->width < 17 || size->height < 17) return std::nullopt;
    const DensityGridShape shape = densityGridShape(size->width, size->height);
    const auto samples = imaging::linearNegativeSamplesFromFull(path, full, densityAnalysisMaxDim, shape.step);
    if (!samples) return std::nullopt;
    return densityAnalysisFromSamples(path, userFrame, size->width, size->height, *samples, ticket);
}

std::optional<DensityAnalysis> ImageProcessor::densityAnalysisFromSamples(const std::string& path,
                                                                         const Frame& userFrame, int width, int height,
                                                                         const imaging::Image& samples,
                                                                         const CacheTicket& ticket) {
    if (auto cached = cachedDensityAnalysis(path, userFrame)) return cached;
    // densityAnalysisFromDecode's rule for the decode's sides.
    if (width < 17 || height < 17) return std::nullopt;
    auto analysis = densityAnalyzeSamples(samples, width, height, userFrame, analysisBaseFija(convParams(path)));
    if (analysis) storeDensityAnalysis(*analysis, path, userFrame, ticket);
    return analysis;
}

}  // namespace orv::engine
