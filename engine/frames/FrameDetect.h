#pragma once
// Frame-rectangle detection and film angle: finds the photo's rectangle on
// the converted scan (without rebate, holder or light table) and, when asked,
// the tilt of the film, as a crop [x, y, w, h, angle] normalised to the turned
// and straightened picture, origin at the top left. The engine stores nothing;
// the automatic frame tool stores the answer as the photo's crop.
//
// Border modes: "black" (the default: the scan shows dark holder or rebate
// around the frame), "none" (plain film edges, measured and trimmed), any
// other text (plain detection without tilt or edge measurement).
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/frames/Bitmap8.h"
#include "imaging/Image.h"

namespace orv::engine {
class ImageProcessor;
}

namespace orv::engine::frames {

using FrameRect = std::array<double, 5>;

// Turns a measured film tilt into the straightening angle.
inline constexpr double signoEnderezarPelicula = -1.0;
inline constexpr double kFrameAnalysisLongSide = 400;
inline constexpr double kFramePictureLongSide = 4096;

// The converted, turned picture straightened by `levelAngle` degrees (0:
// not straightened); none when it cannot be made.
using FramePicture = std::function<std::optional<imaging::Image>(double levelAngle)>;

// The detection on pictures from `picture`. It calls itself at most twice
// (after a measured tilt, and to start over in mode "none").
std::optional<FrameRect> detectFrameRect(const FramePicture& picture, std::string_view borderMode, double levelAngle,
                                         bool medirPelicula);

// The detection on the engine's preview base of a negative (4096 pixels).
std::optional<FrameRect> detectFrameRect(ImageProcessor& engine, const std::string& path,
                                         const std::string& filmStock, int rotate90, std::string_view borderMode,
                                         double levelAngle, bool medirPelicula);

// The film's tilt in degrees, measured on luma `l` (w x h, row by row) from
// the four film edges; none outside 0.1..4 degrees or without enough edges.
std::optional<double> anguloPelicula(std::span<const double> l, int w, int h);

// A robust line v = c + s·u through points (u, v): the slope s, or none with
// under 12 points, under 6 pair slopes or a median residual of 1.5 or more.
std::optional<double> recta(std::span<const std::pair<double, double>> points);

// Mean of values[max(0, a)] .. values[min(b, count - 1)], 0 when empty.
double meanRange(std::span<const double> values, int a, int b);

// Offset of one side by the outer-margin rule: walks outward from `next`
// (the line next to the edge) in direction `dir` (-1 or +1) over `profile`.
double margenNegro(std::span<const double> profile, int next, int dir, double bandMean, bool modeNone);

// The rectangle [x, y, w, h] snapped to the nearest of the aspects 3:2, 1:1,
// 4:3, 7:6 and 5:4 in the pixels of a pw x ph picture, centred where it was;
// none when too small or too far from every aspect.
std::optional<std::array<double, 4>> snapAspect(double x, double y, double w, double h, int pictureW, int pictureH);

}  // namespace orv::engine::frames
