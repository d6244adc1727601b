#pragma once
// The before/after curtain: one photo split by a vertical line, the photo
// converted but undeveloped on the left, developed on the right, each side
// labelled in its upper corner.
#include <optional>
#include <string>
#include <variant>

#include "imaging/Image.h"
#include "library/PhotoRecord.h"
#include "output/sheet/Sheet8.h"

namespace orv::output {

struct CurtainSizes {
    int split = 0;     // first column of the developed side
    int divider = 2;   // line width
    int fontSize = 18;
};
// pos in percent of the width, already limited to 5..95.
CurtainSizes curtainSizes(int width, double pos);

// The composed page, or the error text of the reply ("foto", "render",
// "compose").
using CurtainResult = std::variant<sheet::Canvas8, std::string>;
CurtainResult composeCurtain(const library::PhotoRecord& record, double pos, const std::string& before,
                             const std::string& after);

// The page laid out from the two developed sides (same size expected; the
// before side is cut at the split).
sheet::Canvas8 layoutCurtain(const imaging::Image& afterSide, const imaging::Image& beforeSide, double pos,
                             const std::string& before, const std::string& after);

// "<filename without extension>_<tail>.jpg", "foto" when unnamed; the tail
// is the interface language's "antes-despues".
std::string curtainFileName(const library::PhotoRecord& record, std::string_view tail = "antes-despues");

}  // namespace orv::output
