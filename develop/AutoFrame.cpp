/*
 * Finds the crop of a catalogued negative and stores it. The level angle comes from the horizon of
 * its converted picture, or is 0 in "black" mode, and is then shifted by a bias and held to ±45
 * degrees. The frame finder runs at that angle. When it finds nothing, a non-zero angle still
 * yields an inset crop. The horizon detector and the frame finder can be replaced through
 * AutoFrameOptions.
 */
#include "develop/AutoFrame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "library/Catalog.h"
#include "platform/prefs.h"

namespace orv::develop {

double levelBiasPreference() {
    const auto v = platform::Prefs::shared().getDouble(kLevelBiasPref);
    return (v && std::isfinite(*v)) ? *v : 0.0;
}

double roundTo2(double v) { return std::round(v * 100) / 100; }

double levelFromHorizon(const std::optional<platform::Horizon>& h) {
    // The negated comparison also rejects a NaN confidence.
    if (!h || !(h->confidence > 0.4f)) return 0;
    const double deg = h->angle * 180.0 / std::numbers::pi;
    // For example, 0.05 rad is about 2.86 degrees and is kept; tilts under 0.3 or over 6 degrees
    // either way give 0.
    if (!(std::abs(deg) >= 0.3 && std::abs(deg) <= 6.0)) return 0;
    return roundTo2(deg);
}

double levelWithBias(double level, double bias) {
    if (!std::isfinite(bias)) bias = 0;
    // A zero bias leaves the level as it came; the clamp applies in either case.
    if (bias != 0) level = roundTo2(level + bias);
    return std::clamp(level, -45.0, 45.0);
}

CropList insetCrop(double level) {
    // The margin grows with the angle. For example, a level of 2 gives m = 0.033 and the crop
    // {0.033, 0.033, 0.934, 0.934, 2}.
    const double m = std::abs(level) * 0.009 + 0.015;
    return {m, m, 1 - 2 * m, 1 - 2 * m, level};
}

namespace {

double horizonLevel(engine::ImageProcessor& engine, const ToolRecord& rec, const AutoFrameOptions& o) {
    const auto picture = toolPicture(engine, rec, std::nullopt);
    if (!picture) return 0;
    const auto bm = toolBitmap(*picture, kHorizonLongSide);
    if (!bm) return 0;
    // The platform detector gets a tight row stride of width × 4 and orientation 1.
    const auto h = o.horizon ? o.horizon(*bm)
                             : platform::detectHorizon(bm->bytes.data(), bm->width(), bm->height(),
                                                       std::size_t(bm->width()) * 4, 1);
    return levelFromHorizon(h);
}

}  // namespace

std::optional<CropList> autoFrameCrop(engine::ImageProcessor& engine, const ToolRecord& rec,
                                      std::string_view borderMode, const AutoFrameOptions& o) {
    // In "black" mode the horizon is never rendered, so only the bias can tilt the frame search.
    double level = borderMode == "black" ? 0.0 : horizonLevel(engine, rec, o);
    level = levelWithBias(level, o.levelBias);
    const auto found = o.finder ? o.finder(rec, borderMode, level)
                                : engine::frames::detectFrameRect(engine, rec.path, rec.filmStock, rec.rotate90,
                                                                  borderMode, level, true);
    if (found) return CropList(found->begin(), found->end());
    // No frame was found and no tilt applies, so nothing is stored.
    if (level == 0) return std::nullopt;
    return insetCrop(level);
}

std::string autoFrameReply(const std::optional<CropList>& crop) {
    if (!crop) return R"({"detected":false})";
    return "{\"detected\":true,\"crop\":" + cropText(*crop) + "}";
}

std::string autoFrameDetect(engine::ImageProcessor& engine, library::Catalog& catalog, std::string_view photoId,
                            std::string_view borderMode, const AutoFrameOptions& o) {
    const auto rec = toolRecord(catalog.store(), photoId);
    if (!rec) return R"({"error":"not_found"})";
    if (!rec->isNegative) return R"({"error":"es_positivo"})";
    const auto crop = autoFrameCrop(engine, *rec, borderMode, o);
    if (crop) {
        // A record deleted meanwhile is simply not written; the save and the
        // answer still happen.
        const std::string text = cropText(*crop);
        catalog.store().write(photoId, [&](library::PhotoRecord& r) { r["crop"] = text; });
        catalog.saveCatalogToDisk();
    }
    return autoFrameReply(crop);
}

}  // namespace orv::develop
