#pragma once
// The film-rectangle finder and re-analysis. A negative photographed on a
// light table shows bright, neutral table around the film; the finder gives
// the film's rectangle inside such a picture (the live view and the ingest of
// captures call it too). Re-analysis measures frozen negatives again inside
// that rectangle, or unfreezes them where the film fills the picture.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "engine/ImageProcessor.h"
#include "imaging/Image.h"

namespace orv::library {
class Catalog;
class CatalogStore;
}

namespace orv::develop {

inline constexpr double kFinderLongSide = 220;
inline constexpr double kReanalysisDecode = 1200;

// Normalised to the picture, origin at the top left (cropNormalized's form).
struct FilmRect {
    double x = 0, y = 0, w = 0, h = 0;
};

// The film inside a light-table picture. `image` is linear Display P3 (as
// negatives decode); it is reduced to 220 pixels at most (never enlarged),
// inset by one pixel and judged in 8-bit sRGB: table pixels are bright
// (brightest channel above 0.85) and neutral (channels within 0.1). None for
// a degenerate picture: too small, all table, no table, a box of 8 pixels or
// less. Keeps no state; any thread.
std::optional<FilmRect> liveFilmRect(const imaging::Image& image);

// Recomputes the pooled colours of the rolls (and empties the preview caches).
using RollColorRecalcFn = std::function<void(const std::set<std::string>& rolls)>;

// One photo's new state in both stores, engine first: the analysis frozen
// (its JSON text in the record's densityAnalysis), or with none the photo
// unfrozen in both. When no record has the id by the write, the engine goes
// back to what it held, so the two stores keep agreeing; false then.
bool storeReanalysis(engine::ImageProcessor& engine, library::CatalogStore& store, const std::string& id,
                     const std::string& path, const std::optional<engine::DensityAnalysis>& analysis,
                     const std::string& analysisText);

// Where "REANALIZAR: <file name>" goes; empty: the process's diagnostic log.
using DiagLine = std::function<void(const std::string& line)>;

// Re-analyses the photos of `ids` in order and answers
// {"hechas":[…],"sueltas":[…],"fallos":n}. Engine first, then the record; a
// record gone by then has its engine change undone. After at least one photo:
// the rolls touched are recomputed once (else the preview caches emptied)
// and a catalog save is requested.
boost::json::object volverAAnalizar(engine::ImageProcessor& engine, library::Catalog& catalog,
                                    const std::vector<std::string>& ids, const RollColorRecalcFn& recalc = {},
                                    const DiagLine& log = {});

}  // namespace orv::develop
