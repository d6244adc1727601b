#pragma once
// The master curve, the three channel curves and the HSL colour bands as
// colour transforms. Channel curves and HSL are baked into colour cubes (33³
// and 32³, red index fastest); a render repeats with unchanged sliders many
// times a second, so each cube kind keeps its last cube in a single-entry
// cache behind its own lock (never held together, never held while building).
#include "adjust/EditParams.h"
#include "imaging/filters/color_cube.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::adjust {

struct CurveXY {
    float x = 0, y = 0;
};
using Curve5 = std::array<CurveXY, 5>;

// The five points of the curve with `prefix` ("cm", "cr", "cg", "cb"), or
// none when every coordinate lies within 0.001 of its identity default.
std::optional<Curve5> curvePoints(std::string_view prefix, const EditParams& params);
// Piecewise linear through the points in index order (not sorted), the end
// segments extended, the result clamped to 0..1; 32-bit throughout.
float interpCurve(const Curve5& points, float x);
// "%.3f,%.3f" per point joined by ";", or "-" for none.
std::string sig(const std::optional<Curve5>& points);

inline constexpr int kCurveCubeDim = 33;
inline constexpr int kHslCubeDim = 32;

// The 24 HSL keys in band order, h, s, l within a band.
const std::array<std::string, 24>& hslParamKeys();
struct HslBand {
    const char* name;
    double hue;
};
const std::array<HslBand, 8>& hslColors();

// Cache keys: the channel curves' signatures joined by "|"; the 24 HSL values
// "%.3f" joined by ",".
std::string curveCubeKey(const EditParams& params);
std::string hslCubeKey(const EditParams& params);

// The raw cube data (dim³ RGBA floats), built without touching the caches.
std::vector<float> buildCurveCube(const std::optional<Curve5>& r, const std::optional<Curve5>& g,
                                  const std::optional<Curve5>& b);
std::vector<float> buildHslCube(const EditParams& params);
// One HSL cube entry's maths for an input colour (64-bit).
std::array<double, 3> hslAdjust(double r, double g, double b, const std::array<double, 24>& values);

// The cubes through their caches; none when the step has nothing to do.
std::optional<imaging::filters::ColorCube> channelCurveCube(const EditParams& params);
std::optional<imaging::filters::ColorCube> hslColorCube(const EditParams& params);

// How many cubes each cache has built in this process (for tests of the
// cache behaviour).
int curveCubeBuilds();
int hslCubeBuilds();

}  // namespace orv::adjust
