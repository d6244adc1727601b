#pragma once
// A photo whose stored analysis no conversion can use (the engine's one rule,
// DensityAnalysis::convertible): every conversion that refuses it (the
// develop view's preview, an export) answers with the same words, in the
// interface language, marked so the page offers the re-analysis that mends
// it.
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "engine/ImageProcessor.h"

namespace orv::develop {

// A density negative whose stored analysis is damaged.
bool damagedAnalysisOf(const engine::ImageProcessor& engine, const std::string& path, std::string_view filmStock,
                       bool isNegative);

// {"error": the words, "analisisDanado": true}.
boost::json::object damagedAnalysisReply();

}  // namespace orv::develop
