#pragma once
// Texts and settings the developing services derive from a photo's
// description: the skin-mask key, the highlight curve, the crop key of the
// detail files and the text of edit parameters inside keys. All texts are
// written the same way in every locale.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/EditParams.h"
#include "adjust/tone/HighlightRecovery.h"
#include "adjust/local/Skin.h"
#include "engine/ImageProcessor.h"

namespace orv::develop {

using CropList = std::vector<double>;

// "generic", "bw" and names beginning "densidad" (case-sensitive).
bool isDensityStock(std::string_view filmStock);

// The skin-mask key and the highlight curve live with the pipeline.
using adjust::curvaAltas;
using adjust::pielClave;

// The numbers written with `decimals` decimals (point as separator) and
// joined by ",".
std::string joined(const CropList& crop, int decimals);

// "full" without a crop, else each number "%.3f" joined by ",".
std::string cropKey(const std::optional<CropList>& crop);

// Shortest text that reads back as the same double.
std::string exactNumber(double v);

// "key=value" per member in ascending key order, joined by `sep`.
std::string editsText(const adjust::EditParams& params, std::string_view sep);

}  // namespace orv::develop
