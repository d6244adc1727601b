/*
 * Finds the film inside a light-table picture and uses that rectangle to measure frozen negatives
 * again. liveFilmRect shrinks and insets the picture and bounds every pixel that is not bright,
 * neutral table. It then trims that box by a margin. measure decodes a negative, crops it to the
 * rectangle and converts it to get a fresh density analysis. storeReanalysis puts the result into
 * the engine and then the catalog record, restoring the engine if the record write fails.
 * volverAAnalizar does this for each id, then runs one roll recalculation or cache clear and one
 * catalog save.
 */
#include "develop/Reanalysis.h"

#include <algorithm>
#include <filesystem>

#include "develop/AutoTools.h"
#include "engine/density/Convert.h"
#include "imaging/Render.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"
#include "library/Catalog.h"
#include "platform/diag.h"

namespace bj = boost::json;

namespace orv::develop {

namespace {
constexpr double kTableBright = 0.85, kTableSpread = 0.1;
constexpr int kMinBox = 8;
// The box found is trimmed: its origin moves in by 4% of its size and 92% is kept, leaving 4% off
// each side. A box over 96% of both axes means no table.
constexpr double kFills = 0.96, kMargin = 0.04, kKept = 0.92;
}  // namespace

std::optional<FilmRect> liveFilmRect(const imaging::Image& image) {
    // A side of 8 pixels or fewer is rejected before any reduction.
    if (image.width() <= kMinBox || image.height() <= kMinBox) return std::nullopt;
    const auto fit = imaging::fitWithin(image.width(), image.height(), kFinderLongSide);
    // A box reduction: the finder runs on live frames, and an area mean
    // keeps table and film apart as well as any kernel would.
    imaging::Image small = (fit.width != image.width() || fit.height != image.height())
                               ? imaging::areaReduce(image, fit.width, fit.height)
                               : image;
    // The one-pixel inset removes the border row and column on each side; after it, each side must
    // still exceed 8 pixels.
    if (small.width() - 2 <= kMinBox || small.height() - 2 <= kMinBox) return std::nullopt;
    imaging::Image inset = small.view({1, 1, small.width() - 2, small.height() - 2}).clone();
    // The reduced copy is released once the inset has been cloned.
    small = {};
    // The thresholds apply to display values, so the linear P3 pixels are first converted to
    // encoded sRGB.
    imaging::convertColor(inset, imaging::ColorSpace::DisplayP3, imaging::Encoding::Linear,
                          imaging::ColorSpace::SRGB, imaging::Encoding::Encoded);
    const auto bytes = imaging::renderBytes8(inset, 4);
    const int W = inset.width(), H = inset.height();
    if (bytes.empty() || W <= kMinBox || H <= kMinBox) return std::nullopt;

    int minX = W, maxX = -1, minY = H, maxY = -1;
    for (int y = 0; y < H; ++y) {
        // Rows are indexed as W * 4 bytes, matching the four channels asked of renderBytes8.
        const std::uint8_t* p = bytes.data() + std::size_t(y) * std::size_t(W) * 4;
        for (int x = 0; x < W; ++x, p += 4) {
            const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
            const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
            // Example: (230,225,220) has brightest 0.902 and spread 0.039, so it is table;
            // (230,200,180) spreads 0.196 and counts as film.
            if (hi > kTableBright && hi - lo < kTableSpread) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    // With no film pixels, maxX stays -1 and the test fails. The box must also span more than 8
    // pixels each way.
    if (!(minX + kMinBox < maxX && minY + kMinBox < maxY)) return std::nullopt;
    const double m = double(maxX - minX) / W, o = double(maxY - minY) / H;
    if (m > kFills && o > kFills) return std::nullopt;
    // Example: W = 200, minX = 20, maxX = 180 gives m = 0.8, x = 0.1 + 0.032 = 0.132 and w =
    // 0.736.
    return FilmRect{double(minX) / W + kMargin * m, double(minY) / H + kMargin * o, kKept * m, kKept * o};
}

namespace {

// The new frozen analysis of one photo, or none when it cannot be made.
struct Measured {
    std::optional<std::string> analysisText;  // none: no film rectangle
    engine::DensityAnalysis analysis;
};

std::optional<Measured> measure(engine::ImageProcessor& engine, const ToolRecord& rec) {
    std::error_code ec;
    // Only negatives on a density stock whose file still exists are measured. volverAAnalizar
    // counts the rest as failures.
    if (!rec.isNegative || !isDensityStock(rec.filmStock) || !std::filesystem::exists(rec.path, ec))
        return std::nullopt;
    const auto decoded = imaging::decodeLinearNegative(rec.path, kReanalysisDecode);
    if (!decoded) return std::nullopt;
    const auto rect = liveFilmRect(*decoded);
    // No rectangle is not a failure: a Measured without text tells the caller to unfreeze the
    // photo.
    if (!rect) return Measured{};
    const double crop[4] = {rect->x, rect->y, rect->w, rect->h};
    const auto px = imaging::renderLinearPixels(imaging::cropNormalized(*decoded, crop));
    if (!px) return std::nullopt;
    const auto result = engine::convertDensityPixels(*px, std::nullopt, std::nullopt, rec.filmStock == "bw",
                                                     std::nullopt, engine.convParams(rec.path), std::nullopt);
    if (!result) return std::nullopt;
    auto text = result->analysis.serialize();
    if (!text) return std::nullopt;
    return Measured{std::move(text), result->analysis};
}

}  // namespace

bool storeReanalysis(engine::ImageProcessor& engine, library::CatalogStore& store, const std::string& id,
                     const std::string& path, const std::optional<engine::DensityAnalysis>& analysis,
                     const std::string& analysisText) {
    // What the engine held before is kept so the engine can be put back if the record write fails.
    const auto before = engine.cachedDensityAnalysis(path, std::nullopt);
    bool written = false;
    if (analysis) {
        engine.storeFrozenDensityAnalysis(*analysis, path);
        written = store.write(id, [&](library::PhotoRecord& r) { r["densityAnalysis"] = analysisText; });
    } else {
        engine.dropFrozenDensityAnalysis(path);
        written = store.write(id, [](library::PhotoRecord& r) { r.erase("densityAnalysis"); });
    }
    // Restoring the prior state keeps the engine and the catalog agreeing when the record is gone.
    if (!written) {
        if (before)
            engine.storeFrozenDensityAnalysis(*before, path);
        else
            engine.dropFrozenDensityAnalysis(path);
    }
    return written;
}

bj::object volverAAnalizar(engine::ImageProcessor& engine, library::Catalog& catalog,
                           const std::vector<std::string>& ids, const RollColorRecalcFn& recalc,
                           const DiagLine& log) {
    bj::array hechas, sueltas;
    std::int64_t fallos = 0;
    std::set<std::string> rolls;
    for (const auto& id : ids) {
        const library::SharedRecord shared = catalog.store().find(id);
        // Unknown ids and records without a frozen analysis are skipped silently and are not
        // counted in fallos.
        if (!shared) continue;
        auto rec = toolRecord(*shared);
        if (!rec || !rec->densityAnalysis) continue;
        rec->id = id;
        const auto measured = measure(engine, *rec);
        if (!measured) {
            ++fallos;
            continue;
        }
        const std::optional<engine::DensityAnalysis> analysis =
            measured->analysisText ? std::optional(measured->analysis) : std::nullopt;
        if (!storeReanalysis(engine, catalog.store(), id, rec->path, analysis, measured->analysisText.value_or("")))
            continue;  // deleted meanwhile: ignored like a photo never in the catalog
        // An unfrozen photo is listed in sueltas and also in hechas.
        if (!analysis) sueltas.emplace_back(id);
        if (!rec->roll.empty()) rolls.insert(rec->roll);
        hechas.emplace_back(id);
        const std::string line = "REANALIZAR: " + std::filesystem::path(rec->path).filename().string();
        if (log)
            log(line);
        else
            platform::Diag::shared().log(line);
    }
    if (!hechas.empty()) {
        // Roll recalculation replaces the cache clear only when a callback is given and a touched
        // photo had a roll.
        if (!rolls.empty() && recalc)
            recalc(rolls);
        else
            engine.clearPreviewCache();
        catalog.saveCatalogToDisk();
    }
    return bj::object{{"hechas", std::move(hechas)}, {"sueltas", std::move(sueltas)}, {"fallos", fallos}};
}

}  // namespace orv::develop
