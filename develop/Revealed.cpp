/*
 * Develops one catalogued photo at a requested size. The record's path, stock, crop, quarter turns
 * and negative flag form a preview request, the engine gives the base, and the record's edit
 * parameters are applied. When the original file is missing or yields no base, the record's
 * thumbnail is developed with the same edits instead. The optional counters note each thumbnail
 * fallback and each photo with no image at all.
 */
#include "develop/Revealed.h"

#include <filesystem>
#include <system_error>

#include "adjust/Pipeline.h"
#include "develop/DevelopKeys.h"
#include "engine/preview/PreviewBase.h"
#include "imaging/codec/Decode.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"

namespace orv::develop {

std::optional<imaging::Image> miniaturaComoImagen(const library::PhotoRecord& entry) {
    const auto id = library::textOf(entry, "id");
    if (!id) return std::nullopt;
    const auto file = library::thumbnailPathFor(*id);
    std::error_code ec;
    // Both a missing thumbnail path and a path that is not a regular file give none.
    if (!file || !std::filesystem::is_regular_file(*file, ec)) return std::nullopt;
    return imaging::decodeImage(*file);
}

std::optional<imaging::Image> renderRevealed(engine::ImageProcessor& engine, const library::PhotoRecord& entry,
                                             double baseMaxDim, RevealedCounters* counters) {
    const auto path = library::textOf(entry, "path");
    if (!path) return std::nullopt;
    engine::PreviewRequest rq;
    rq.path = std::string(*path);
    // A record without a text stock is treated as "generic".
    rq.filmStock = std::string(library::textOf(entry, "filmStock").value_or("generic"));
    if (auto c = library::textOf(entry, "crop")) rq.crop = platform::parseCropString(std::string(*c));
    if (const auto* v = json::member(entry, "rotate90"))
        if (auto n = json::asInteger(*v)) rq.rotate90 = int(*n);
    if (const auto* v = json::member(entry, "isNegative"); v && v->is_bool()) rq.isNegative = v->get_bool();
    rq.baseMaxDim = baseMaxDim;

    const auto numbers = platform::editsParams(entry);
    const adjust::EditParams params(numbers.begin(), numbers.end());
    // The highlight curve is computed once, before the route is chosen, and serves both the
    // original and the thumbnail.
    const auto curva = curvaAltas(engine, rq.path, rq.filmStock, rq.isNegative);

    std::error_code ec;
    if (std::filesystem::exists(rq.path, ec)) {
        if (auto base = engine::previewBase(engine, rq)) {
            const std::string piel = pielClave(rq.path, rq.rotate90, rq.crop);
            // The skin key is built from path, turns and crop only for the original. The thumbnail
            // is adjusted without one.
            return adjust::applyAdjustments(*base, params, false, curva ? &*curva : nullptr, nullptr, piel);
        }
    }
    // The thumbnail is reached when the file is missing or previewBase gives nothing.
    auto thumb = miniaturaComoImagen(entry);
    if (!thumb) {
        if (counters) counters->sinImagen.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    if (counters) counters->desdeMiniatura.fetch_add(1, std::memory_order_relaxed);
    return adjust::applyAdjustments(*thumb, params, false, curva ? &*curva : nullptr, nullptr, std::nullopt);
}

}  // namespace orv::develop
