#pragma once
// The automatic frame tool: for one catalogued negative, the level angle from
// the horizon of its converted picture (unless the border mode is "black")
// shifted by the photographer's bias, then the frame finder of the engine;
// the answer is stored as the photo's crop.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "develop/AutoTools.h"
#include "engine/frames/FrameDetect.h"
#include "platform/vision/Horizon.h"

namespace orv::library {
class Catalog;
}

namespace orv::develop {

inline constexpr double kHorizonLongSide = 512;
inline constexpr const char* kLevelBiasPref = "orv_frame_level_bias";

struct AutoFrameOptions {
    // Degrees added to every level angle; non-finite counts as 0.
    double levelBias = 0;
    // The horizon of a bitmap; empty: platform::detectHorizon.
    std::function<std::optional<platform::Horizon>(const Bitmap&)> horizon;
    // The frame finder; empty: the engine's detectFrameRect.
    std::function<std::optional<engine::frames::FrameRect>(const ToolRecord&, std::string_view borderMode,
                                                           double levelAngle)>
        finder;
};

// The preference orv_frame_level_bias; 0 when missing or not finite.
double levelBiasPreference();

// Degrees to two decimals, halves away from zero.
double roundTo2(double v);
// The level angle a horizon gives: its angle in degrees, to two decimals,
// when its confidence is above 0.4 and the angle within 0.3..6 degrees
// either way; else 0.
double levelFromHorizon(const std::optional<platform::Horizon>& h);
// The level angle after the bias, held to the ±45 degrees every crop
// reader accepts.
double levelWithBias(double level, double bias);
// The crop stored when no frame is found at a non-zero level angle: an inset
// that hides the straightened picture's corners.
CropList insetCrop(double level);

// The crop the tool stores for the photo: the frame found at the level angle
// (the horizon's unless the mode is exactly "black", plus the bias), else
// the inset crop at a non-zero level angle; none when neither applies.
std::optional<CropList> autoFrameCrop(engine::ImageProcessor& engine, const ToolRecord& rec,
                                      std::string_view borderMode, const AutoFrameOptions& options = {});

// {"detected":true,"crop":[…]} with the crop text, or {"detected":false}.
std::string autoFrameReply(const std::optional<CropList>& crop);

// The reply text ({"detected":…} or {"error":…}); writes the record's crop
// and requests a catalog save when it found one.
std::string autoFrameDetect(engine::ImageProcessor& engine, library::Catalog& catalog, std::string_view photoId,
                            std::string_view borderMode, const AutoFrameOptions& options = {});

}  // namespace orv::develop
