/*
 * Develops one converted photo: it looks up the highlight-recovery curve, builds the auxiliary
 * image only when `altas` is nonzero, derives the skin key, then runs the full pipeline once with
 * draft off.
 */
#include "adjust/DevelopPhoto.h"

#include "adjust/tone/HighlightRecovery.h"
#include "adjust/Pipeline.h"
#include "adjust/local/Skin.h"

namespace orv::adjust {

imaging::Image developPhoto(engine::ImageProcessor& engine, imaging::Image converted, const EditParams& params,
                            const PhotoSource& source) {
    const auto curva = curvaAltas(engine, source.path, source.filmStock, source.isNegative);
    std::optional<imaging::Image> aux;
    if (readParam(params, "altas") != 0)
        aux = altasAux(engine, source.path, source.filmStock, source.isNegative, source.crop, source.rotate90,
                       converted.width(), converted.height());
    // A missing curve or auxiliary image goes in as null, so applyAdjustments receives only what
    // exists.
    return applyAdjustments(std::move(converted), params, /*draft=*/false, curva ? &*curva : nullptr,
                            aux ? &*aux : nullptr, pielClave(source.path, source.rotate90, source.crop));
}

}  // namespace orv::adjust
