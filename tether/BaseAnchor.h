#pragma once
// The film-base eyedropper of the live view: how far the film-base colour of
// the live analysis is from the colour under the pointer, in density units of
// red and blue against green, from up to nine small windows around the
// pointer. Pure; any thread.
#include <array>
#include <string>

#include <boost/json/object.hpp>

#include "engine/records.h"
#include "imaging/Image.h"

namespace orv::tether {

// (dx, dy) of the sample points around the pointer, in order: a cross of two radii.
inline constexpr std::array<std::array<double, 2>, 9> kAnchorOffsets{{{0, 0},
                                                                       {0.018, 0},
                                                                       {-0.018, 0},
                                                                       {0, 0.018},
                                                                       {0, -0.018},
                                                                       {0.034, 0},
                                                                       {-0.034, 0},
                                                                       {0, 0.034},
                                                                       {0, -0.034}}};
inline constexpr int kAnchorWindow = 4;            // ± pixels averaged around each point
inline constexpr float kAnchorBright = 0.85f;      // brightest channel above this …
inline constexpr float kAnchorNeutral = 0.1f;      // … and channels this close: bare table
inline constexpr float kAnchorDark = 0.03f;        // green below this: too dark
inline constexpr float kAnchorFloor = 0.0001f;     // every value before a logarithm
inline constexpr float kAnchorIrregular = 0.045f;  // median absolute deviation above this

struct BaseAnchorAnswer {
    // What the page gets: {"ok":true,"dR":…,"dB":…,"n":…,"irregular":…} or
    // {"ok":false,"reason":"mesa"|"oscuro"|"error"}.
    boost::json::object result;
    // The system-log line of a measurement; empty when none was made.
    std::string logLine;
};

// `linear` is the decoded live frame in linear Display P3; (x, y) the
// pointer, 0…1 from the top left. An analysis whose film base is not three
// finite positive numbers answers "error".
BaseAnchorAnswer processBaseAnchor(const imaging::Image& linear, const engine::DensityAnalysis& analysis, double x,
                                   double y);

// The median as the eyedropper takes it: element ⌊n/2⌋ of the sorted values
// (the upper middle for an even count); 0 for none.
float upperMedian(std::vector<float> values);

}  // namespace orv::tether
