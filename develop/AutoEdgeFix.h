#pragma once
// The automatic edge fix: on a small converted, turned and cropped picture of
// a negative, the sides brighter than the centre get a strength and a width
// in the edit parameters (efL/efLw, efR/efRw, efT/efTw, efB/efBw), from which
// the pipeline's edge correction evens them out.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ImageProcessor.h"

namespace orv::library {
class Catalog;
}

namespace orv::develop {

inline constexpr double kEdgeFixLongSide = 120;
inline constexpr int kEdgeFixMinSize = 17;

// Edit key and value, two per bright side, in the order left, right, top,
// bottom.
using EdgeFixSides = std::vector<std::pair<std::string, double>>;

// The sides of a luma picture (w x h, row by row, 0..1); empty when no side
// is bright.
EdgeFixSides measureEdgeFix(std::span<const double> luma, int w, int h);

// The reply text; merges the sides into the record's edits (removing
// edgeFix and every side key first) and requests a save when it found any.
std::string autoEdgeFix(engine::ImageProcessor& engine, library::Catalog& catalog, std::string_view photoId);

}  // namespace orv::develop
