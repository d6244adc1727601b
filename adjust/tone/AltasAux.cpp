// The auxiliary highlight image of a density-stock negative: the linear
// values of the picture before its tone curve, rebuilt from the file.
#include "adjust/tone/HighlightRecovery.h"

#include "engine/density/Constants.h"
#include "engine/density/PixelConverter.h"
#include "engine/density/Tables.h"
#include "imaging/Parallel.h"
#include "imaging/Render.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"
#include "platform/numbers.h"

#include <algorithm>

namespace orv::adjust {

using imaging::Image;

// Channel weights for a black-and-white filter code. Every set sums to 1, so a neutral grey keeps
// its value, and any code not listed takes the last set.
std::array<float, 3> bnFiltroPesos(std::int64_t filtro) {
    switch (filtro) {
    case 1: return {0.37f, 0.63f, 0.0f};
    case 2: return {0.63f, 0.43f, -0.06f};
    case 3: return {1.13f, -0.01f, -0.12f};
    case 4: return {0.09f, 0.87f, 0.04f};
    default: return {0.27f, 0.57f, 0.16f};
    }
}

// Cache key of one auxiliary image: each input that changes its pixels, joined with '|', with a
// missing crop written as "full", as in ...|r1|cfull|800x600|aux.
std::string altasAuxKey(const std::string& path, const std::string& filmStock, const std::string& convKey,
                        int rotate90, const std::optional<std::vector<double>>& crop, int w, int h) {
    const std::string cropText = crop ? platform::fixedList(*crop, 4) : std::string("full");
    return path + "|" + filmStock + "|" + convKey + "|r" + std::to_string(rotate90) + "|c" + cropText + "|" +
           std::to_string(w) + "x" + std::to_string(h) + "|aux";
}

namespace {

// Returns the linear render of the file decoded at 4096, kept in the render cache under
// path|lin4096. A cached empty image counts as a miss.
std::optional<Image> linearAt4096(engine::ImageProcessor& engine, const std::string& path) {
    const std::string key = path + "|lin4096";
    auto hit = engine.withRenderCaches([&](engine::RenderCaches& c) -> std::optional<Image> {
        auto e = c.linearPix.get(key);
        if (!e || e->image.empty()) return std::nullopt;
        return e->image;
    });
    if (hit) return hit;
    auto decoded = imaging::decodeLinearNegative(path, 4096);
    if (!decoded) return std::nullopt;
    auto px = imaging::renderLinearPixels(*decoded);
    if (!px) return std::nullopt;
    engine.withRenderCaches([&](engine::RenderCaches& c) {
        c.linearPix.put(key, {}, engine::LinearPixels{nullptr, px->width(), px->height(), *px});
    });
    return px;
}

}  // namespace

std::optional<Image> altasAux(engine::ImageProcessor& engine, const std::string& path, const std::string& filmStock,
                              bool isNegative, const std::optional<std::vector<double>>& crop, int rotate90, int w,
                              int h) {
    // Only a negative of a density stock with a positive target size gets an auxiliary image.
    if (!isNegative || !engine::densityStock(filmStock) || w <= 0 || h <= 0) return std::nullopt;
    const engine::DensityConvParams conv = engine.convParams(path);
    // The conversion's own cache key is part of this key, so changed conversion settings do not
    // match an older entry.
    const std::string key = altasAuxKey(path, filmStock, conv.cacheKey(), rotate90, crop, w, h);
    if (auto hit = engine.withAdjustCaches([&](engine::AdjustCaches& c) { return c.altasAuxCache.get(key); }))
        return hit;
    auto lin = linearAt4096(engine, path);
    if (!lin) return std::nullopt;
    auto analysis = engine.exportAnalysis(path);
    if (!analysis) return std::nullopt;
    auto tables = engine::densityNormLUTs(*analysis, conv);
    if (!tables) return std::nullopt;

    // Any stock other than "bw" with a positive bn mixes the three channels into one grey.
    const bool mix = filmStock != "bw" && conv.bn > 0;
    const auto wts = bnFiltroPesos(conv.bnFiltro);
    constexpr float kIndexScale = float(engine::densityLUTN - 1) / engine::densityLUTMax;  // 2730
    Image aux(lin->width(), lin->height());
    imaging::forEachRowBand(aux.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* s = lin->row(y);
            float* d = aux.row(y);
            for (int x = 0; x < aux.width(); ++x) {
                float v[3];
                for (int c = 0; c < 3; ++c) {
                    // Turns the linear value into a table index, clamped to the table and cut down
                    // to a whole sample.
                    const float q = std::clamp(s[4 * x + c] * kIndexScale, 0.0f, float(engine::densityLUTN - 1));
                    v[c] = (*tables)[c][std::size_t(q)];
                }
                // Some weight sets, such as code 3's, hold negative weights, hence the floor at 0.
                if (mix) v[0] = v[1] = v[2] = std::max(0.0f, wts[0] * v[0] + wts[1] * v[1] + wts[2] * v[2]);
                d[4 * x] = v[0];
                d[4 * x + 1] = v[1];
                d[4 * x + 2] = v[2];
                d[4 * x + 3] = 1.0f;
            }
        }
    });
    // Placed with the same geometry as the converted picture.
    Image placed = imaging::rotate90Steps(aux, rotate90);
    // The crop is applied after the quarter turns, on the rotated image.
    if (crop) placed = imaging::rotateAndCrop(placed, *crop);
    Image sized = imaging::lanczos(placed, w, h);
    sized.extentX = sized.extentY = 0;
    // An image over 4096 on its longer side, such as 6000 x 4000, is returned unbaked and is not
    // cached.
    if (std::max(w, h) > 4096) return sized;
    auto baked = imaging::bakeRGBAh(std::move(sized));
    // A failed bake returns nothing and caches nothing.
    if (!baked) return std::nullopt;
    engine.withAdjustCaches([&](engine::AdjustCaches& c) { c.altasAuxCache.put(key, {}, *baked); });
    return baked;
}

}  // namespace orv::adjust
