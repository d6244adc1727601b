// The effective analysis of a photo through the engine's own analysis store
// (decoding and analysing the file when nothing is cached). Kept apart from
// the pure roll operations so they link without the decoder.
#include "engine/ImageProcessor.h"

namespace orv::engine {

std::optional<DensityAnalysis> ImageProcessor::exportAnalysis(const std::string& path) {
    return exportAnalysis(path, [this](const std::string& p, const Frame& frame) {
        return densityAnalysis(p, frame);
    });
}

}  // namespace orv::engine
