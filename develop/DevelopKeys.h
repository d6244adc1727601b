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
#include "engine/ImageProcessor.h"

namespace orv::develop {

using CropList = std::vector<double>;

// "generic", "bw" and names beginning "densidad" (case-sensitive).
bool isDensityStock(std::string_view filmStock);

// path "|r" (rotate90 mod 4) "|" crop numbers "%.4f" joined by "," or "entera".
std::string pielClave(const std::string& path, int rotate90, const std::optional<CropList>& crop);

// The photo's stored conversion settings when it is a negative of a density
// stock (the highlight recovery follows them), otherwise none.
std::optional<engine::DensityConvParams> curvaAltas(engine::ImageProcessor& engine, const std::string& path,
                                                    std::string_view filmStock, bool isNegative);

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
