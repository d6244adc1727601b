/*
 * Renders a photo as developed and writes it as its thumbnail. renderDevelopedPicture builds a
 * preview base no larger than kBaseLado from the record's conversion settings. It applies any
 * stored edits and reduces the result with Lanczos to kMiniaturaLado on the longer side.
 * developedThumbnail adds the target path and holds a thumbnail memory admission while rendering.
 * The three public writers differ only in how the finished JPEG is put in place.
 */
#include "library/thumbnails/DevelopedThumbnail.h"

#include <algorithm>
#include <cmath>

#include "adjust/tone/HighlightRecovery.h"
#include "adjust/Pipeline.h"
#include "adjust/local/Skin.h"
#include "engine/ImageProcessor.h"
#include "engine/density/PixelConverter.h"
#include "engine/preview/PreviewBase.h"
#include "imaging/resample/Resample.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailMemory.h"

namespace orv::library {

namespace {

// Longer-side limit for the preview base, and the size announced to the thumbnail memory
// admission.
constexpr double kBaseLado = 4096;

}  // namespace

std::optional<imaging::Image> renderDevelopedPicture(engine::ImageProcessor& engine, const PhotoRecord& record) {
    auto id = textOf(record, "id");
    auto path = textOf(record, "path");
    if (!id || !path) return std::nullopt;

    engine::PreviewRequest req;
    req.path = std::string(*path);
    // Missing settings default to a generic negative with no quarter turn and no crop.
    req.filmStock = std::string(textOf(record, "filmStock").value_or("generic"));
    req.isNegative = json::readBool(record, "isNegative", true);
    req.rotate90 = int(json::readInteger(record, "rotate90", 0));
    auto cropText = textOf(record, "crop");
    auto crop = platform::parseCropString(cropText ? std::optional<std::string>(*cropText) : std::nullopt);
    req.crop = crop;
    req.baseMaxDim = kBaseLado;
    auto base = engine::previewBase(engine, req);
    if (!base || base->empty()) return std::nullopt;

    imaging::Image img = *base;
    const platform::NumberMap edits = platform::editsParams(record);
    // With no stored edits, the base is used as it is and the pipeline is skipped.
    if (!edits.empty()) {
        adjust::EditParams params(edits.begin(), edits.end());
        // Highlight recovery shapes its curve after the density settings of
        // the photo; other routes have none.
        const auto curva = adjust::curvaAltas(engine, req.path, req.filmStock, req.isNegative);
        img = adjust::applyAdjustments(img, params, false, curva ? &*curva : nullptr, nullptr,
                                       adjust::pielClave(req.path, req.rotate90, crop));
    }
    if (img.empty()) return std::nullopt;

    // Example: 4096 x 2731 gives s = 680/4096, so 680 x 453 (2731 x 0.166 = 453.4, floored). The
    // max(1, …) keeps a very thin picture such as 4096 x 3 one pixel high rather than zero.
    const double s = double(kMiniaturaLado) / std::max(img.width(), img.height());
    const int w = std::max(1, int(std::floor(img.width() * s)));
    const int h = std::max(1, int(std::floor(img.height() * s)));
    return imaging::lanczos(img, w, h);
}

namespace {

// The thumbnail's file and its picture, within the thumbnails' memory budget.
std::optional<std::pair<std::filesystem::path, imaging::Image>> developedThumbnail(engine::ImageProcessor& engine,
                                                                                    const PhotoRecord& record) {
    auto id = textOf(record, "id");
    if (!id) return std::nullopt;
    auto target = thumbnailPathFor(*id);
    if (!target) return std::nullopt;
    std::optional<imaging::Image> pic;
    {
        // The admission lives only for this block, so it is released before the JPEG is encoded
        // and written.
        auto admitted = admitDevelopedThumbnail(std::string(textOf(record, "path").value_or("")), int(kBaseLado));
        pic = renderDevelopedPicture(engine, record);
    }
    if (!pic) return std::nullopt;
    return std::make_pair(std::move(*target), std::move(*pic));
}

}  // namespace

std::optional<std::string> renderThumbFile(engine::ImageProcessor& engine, const PhotoRecord& record) {
    auto made = developedThumbnail(engine, record);
    if (!made) return std::nullopt;
    // One rename replaces the old picture, so the grid never sees a gap.
    if (!writeThumbnailJpeg(made->second, imaging::Encoding::Encoded, made->first, kCalidadMiniatura))
        return std::nullopt;
    return made->first.string();
}

ThumbWrite renderThumbFileThrough(engine::ImageProcessor& engine, const PhotoRecord& record, const PlaceGate& gate) {
    auto made = developedThumbnail(engine, record);
    // Without a picture the gate is never consulted.
    if (!made) return ThumbWrite::failed;
    return writeThumbnailJpegThrough(made->second, imaging::Encoding::Encoded, made->first, kCalidadMiniatura, gate);
}

ThumbWrite regenerateThumbFile(engine::ImageProcessor& engine, const PhotoRecord& record,
                               const std::function<void()>& rendered) {
    auto made = developedThumbnail(engine, record);
    if (!made) return ThumbWrite::failed;
    // Called after rendering and before the write, so the caller can act between the two.
    if (rendered) rendered();
    return writeThumbnailJpegUnlessMadeThisRun(made->second, imaging::Encoding::Encoded, made->first,
                                               kCalidadMiniatura);
}

}  // namespace orv::library
