// The conversions that start from a file: decode, then convert. Kept apart
// from the pure conversion so that it links without the decoders.
#include "engine/density/Constants.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "imaging/codec/LinearNegative.h"

namespace orv::engine {

std::optional<DensityPositive> convertDensityLinear(const imaging::Image& image,
                                                    const std::optional<NormRect>& userFrame,
                                                    const std::optional<DensityAnalysis>& analysis, bool mono,
                                                    const std::optional<RollReference>& rollRef,
                                                    const DensityConvParams& conv,
                                                    const std::optional<PooledColor>& pooledColorForRoll) {
    const auto px = imaging::renderLinearPixels(image);
    if (!px) return std::nullopt;
    return convertDensityPixels(*px, userFrame, analysis, mono, rollRef, conv, pooledColorForRoll);
}

std::optional<DensityPositive> convertNegativeDensity(const std::string& path, double maxDim,
                                                      const std::optional<NormRect>& userFrame,
                                                      const std::optional<DensityAnalysis>& analysis, bool mono,
                                                      const std::optional<RollReference>& rollRef,
                                                      const DensityConvParams& conv) {
    const auto decoded = imaging::decodeLinearNegative(path, maxDim);
    if (!decoded) return std::nullopt;
    return convertDensityLinear(*decoded, userFrame, analysis, mono, rollRef, conv);
}

std::optional<imaging::Image> renderDensityNative(const std::string& path, const DensityAnalysis& analysis,
                                                  const std::optional<NormRect>& userFrame, bool mono,
                                                  const DensityConvParams& conv) {
    auto decoded = imaging::decodeLinearNegative(path, 0);
    if (!decoded) return std::nullopt;
    // The decode is ours alone, so the positive may take its pixels.
    return convertDensityStrips(std::move(*decoded), analysis, userFrame, mono, conv, true);
}

std::optional<imaging::Image> nativePositive(ImageProcessor& engine, const std::string& path,
                                             std::string_view filmStock) {
    // The file is decoded whole first: an analysis not measured yet is then
    // taken from this decode, reduced exactly as its own decode at 4096 px
    // would be, instead of reading and decoding the file a second time; only
    // the reduced pixels the analysis samples are computed.
    const CacheTicket ticket = engine.cacheTicket(path);
    auto decoded = imaging::decodeLinearNegative(path, 0);
    if (!decoded) return std::nullopt;
    const auto analysis = engine.exportAnalysis(path, [&](const std::string& p, const ImageProcessor::Frame& frame) {
        return engine.densityAnalysis(p, frame, analysis_source::FullDecode{*decoded, ticket});
    });
    if (!analysis) return std::nullopt;
    // The decode is ours alone, so the positive may take its pixels.
    return convertDensityStrips(std::move(*decoded), *analysis, engine.convFrame(path), densityMono(filmStock),
                                engine.convParams(path), true);
}

}  // namespace orv::engine
