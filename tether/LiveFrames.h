#pragma once
// The pixel steps of the converted live view, each on a small or 8-bit
// picture: the empty-table test, the developed frame turned to 8-bit sRGB
// (with the colour trim), the settings key, the motion measure and the blend
// of a still scene. Pure functions; any thread.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adjust/EditParams.h"
#include "adjust/Plan.h"
#include "engine/records.h"
#include "imaging/Image.h"

namespace orv::tether {

// Per channel (red, green, blue): slope and offset applied to sRGB-encoded
// values as off + slope × v.
using LiveTrim = std::array<std::pair<float, float>, 3>;

// A frame as the page gets it: 8-bit sRGB, R G B A bytes, rows top first.
// `small` is its reduction for the motion measure when its maker had it at
// hand (values 0…1, before rounding to bytes); empty: made from the bytes.
struct LiveFrame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    imaging::Image small;
    bool sameSize(const LiveFrame& o) const { return width == o.width && height == o.height; }
};

inline constexpr int kEmptyTableSide = 48;        // the empty-table test looks at this long side
inline constexpr double kEmptyTableDeviation = 0.05;
inline constexpr double kEmptyTableMean = 0.55;
inline constexpr int kMotionWidth = 64;           // the motion measure's reduction
inline constexpr double kStillBelow = 0.004;      // mean difference of a still scene

// True for a bright, even picture (the light table with no film on it):
// `linear` (linear Display P3) reduced to 48 px on the long side, inset by a
// pixel, judged on 8-bit sRGB luma: deviation below 0.05, mean above 0.55.
bool lvEscenaVacia(const imaging::Image& linear);

// The developed frame (encoded Display P3) as 8-bit sRGB; the trim, when
// given, is applied to the sRGB values before they are rounded (alpha
// untouched). None for an empty image.
std::optional<LiveFrame> liveFrameFromDeveloped(imaging::Image developed, const std::optional<LiveTrim>& trim);
// The same for a frame already in encoded sRGB (the edit pipeline ends in
// it when asked to: see adjust::applyAdjustmentsInto).
std::optional<LiveFrame> liveFrameFromSrgb(imaging::Image srgb, const std::optional<LiveTrim>& trim);
// A frame of width × height whose values `make` answers: it is handed the
// row function that trims, holds to 0…1 and rounds a finished sRGB row into
// the frame's bytes, to run on every row as it finishes it (the last pass
// of the edit pipeline, say). None when it answers a picture of another size.
std::optional<LiveFrame> liveFrameFromRows(int width, int height, const std::optional<LiveTrim>& trim,
                                           const std::function<imaging::Image(const adjust::RowFn&)>& make);

// Mean absolute difference of two frames of one size, 0 (equal) to 1: both
// reduced by area to 64 px wide, red, green and blue averaged. 1 when the
// reduction would be under 4 px a side.
double lvMeanDiff(const LiveFrame& a, const LiveFrame& b);
// The 64-px-wide reduction of a frame's values (0…1) by area; empty when it
// would be under 4 px a side.
imaging::Image motionReduction(const imaging::Image& values);

// The equal mix of two frames of one size: the per-byte mean, rounded up
// (and the mean of their reductions, area reduction being linear).
LiveFrame blendFrames(const LiveFrame& a, const LiveFrame& b);

// What a sent frame was made under: the edits (name=number, sorted, by
// commas), the whole conversion settings, whether a trim was set, whether
// the stock is monochrome. Frames of different keys are never blended.
std::string liveSettingsKey(const adjust::EditParams& edits, const engine::DensityConvParams& conv, bool trimmed,
                            bool mono);

}  // namespace orv::tether
