#pragma once
// The strip sheet: chosen catalogued photos laid out like a darkroom proof
// of a 35 mm roll (film strips with perforations on paper, a header and a
// note). Lengths are in sheet units (a frame is 150 wide); the page is drawn
// at `s` pixels per unit, y down from the top edge.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "imaging/Image.h"
#include "library/PhotoRecord.h"
#include "output/sheet/Sheet8.h"

namespace orv::develop {
struct RevealedCounters;
}

namespace orv::output {

struct HojaTiras {
    std::string titulo, subtitulo, borde, stock = "generic", twincheck, nota;
    std::int64_t porTira = 6;
    bool papelClaro = false;
    bool girarVerticales = true;
    std::int64_t anchoPx = 4200;
    bool conPelicula = true;
    double espacioFilas = 20;
    // Photo id → its grease-pencil marks (output/PencilMarks.h).
    boost::json::object marcas;
};

namespace geo_tira {
constexpr double fw = 150, fh = 100;
constexpr double banda = 22.916666666666664, entre = 8.333333333333332, cabo = 8.333333333333332;
constexpr double perfW = 11.641666666666667, perfH = 8.254166666666666, paso = 19.79083333333333;
constexpr double desdeBorde = 6.25, radioPerf = 2.125, radioVent = 3;
constexpr double margen = 34, cabecera = 62, pie = 34;
}  // namespace geo_tira

struct StripGeometry {
    int p = 2, rows = 0;
    double c = 0, S = 0, g = 0, L = 0, W = 0, H = 0, s = 0;
    int w = 0, h = 0;  // the sheet in pixels (the page is max(w, 320) wide)
    double rowTop(int r) const { return geo_tira::margen + geo_tira::cabecera + r * (S + g); }
};

// None without photos or when the sheet would be under 101 pixels high.
std::optional<StripGeometry> stripGeometry(const HojaTiras& h, int photos);

// The developed picture of one photo at a long side of `baseMaxDim`; none
// leaves its window empty.
using StripRender = std::function<std::optional<imaging::Image>(const library::PhotoRecord&, double baseMaxDim)>;
// The revealed render, its fallbacks counted into `counters` (which must
// outlive the composition).
StripRender revealedStrips(develop::RevealedCounters& counters);

// The title's size in units: 34 up to 26 characters, then 884 / characters.
double stripTitleSize(const std::string& titulo);

// Called before each frame is drawn with its 0-based index and the count.
using StripProgress = std::function<void(int index, int count)>;

// The sheet; not ok() without records, below the minimum height or when the
// page cannot be allocated. Up to two frames render ahead of the drawing,
// which stays in order. With film each frame's edges are printed; the
// grease-pencil marks of `marcas` are drawn last, over every strip.
sheet::Canvas8 composeStripSheet(const std::vector<library::SharedRecord>& records, const HojaTiras& h,
                                 const StripRender& render, const StripProgress& progress = {});

}  // namespace orv::output
