/*
 * Decides whether a density negative's stored analysis is damaged and builds the shared reply for
 * it. The cheap flag and stock checks run first, so the engine is consulted only for density
 * negatives.
 */
#include "develop/DamagedAnalysis.h"

#include "engine/density/PixelConverter.h"
#include "platform/lang.h"

namespace orv::develop {

bool damagedAnalysisOf(const engine::ImageProcessor& engine, const std::string& path, std::string_view filmStock,
                       bool isNegative) {
    return isNegative && engine::densityStock(filmStock) && engine.storedAnalysisDamaged(path);
}

boost::json::object damagedAnalysisReply() {
    return {{"error", platform::orvNL("El análisis guardado de esta foto está dañado: vuelve a analizarla.")},
            {"analisisDanado", true}};
}

}  // namespace orv::develop
