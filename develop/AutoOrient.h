#pragma once
// The automatic orientation: how many clockwise quarter turns make a
// catalogued photo upright, from faces seen in each of the four
// orientations, else from the horizon found in each, with the brighter top
// band deciding between an orientation and its upside-down opposite. The
// answer is stored as the photo's rotate90; a crop kept with the photo is
// turned along, so it still frames the same region.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "develop/Bitmap.h"
#include "develop/DevelopKeys.h"
#include "engine/ImageProcessor.h"

namespace orv::library {
class Catalog;
}

namespace orv::develop {

inline constexpr double kOrientLongSide = 512;
// EXIF-style orientation of each step (0..3 clockwise quarter turns).
inline constexpr std::array<int, 4> kStepOrientation{1, 6, 3, 8};

// What the decision asks of the picture, per step; tests put stubs here.
struct OrientDetectors {
    // Sum of the confidences above 0.6 of the faces seen at that step.
    std::function<double(int step)> faceScore;
    // |horizon angle| in radians at that step, none without a horizon.
    std::function<std::optional<double>(int step)> tilt;
    // Mean luminance (0..1) of the band on top after that many turns.
    std::function<double(int step)> topBrightness;
};

// 0..3; 0 also when nothing could be decided.
int decideOrientationSteps(const OrientDetectors& d);

// The detectors on a bitmap: frontal faces, detectHorizon, the top band.
OrientDetectors bitmapDetectors(const Bitmap& bm);
int detectOrientationSteps(const Bitmap& bm);

// Mean luminance of the third that would be on top after `steps` clockwise
// quarter turns, every third row and column; 0 without pixels.
double topBrightness(const Bitmap8View& bm, int steps);

// A crop normalised to the picture turned by `from` quarter turns, as the
// same region of the picture turned by `to` (angle kept).
CropList turnCrop(const CropList& crop, int from, int to);

// {"rotated":true,"steps":n}, {"rotated":false}, {"error":"not_found"|"render_failed"}.
std::string autoOrientDetect(engine::ImageProcessor& engine, library::Catalog& catalog, std::string_view photoId);

}  // namespace orv::develop
