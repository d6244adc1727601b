#pragma once
// The live view's colour trim: the 20th and 80th percentiles of each channel
// of two pictures of one capture (as the live view renders it, and the
// thumbnail the ingest made), and the per-channel slope and offset that map
// the first onto the second. Pure; any thread.
#include <array>
#include <optional>

#include "imaging/Image.h"
#include "tether/LiveFrames.h"

namespace orv::tether {

inline constexpr int kPercentileSide = 220;   // pictures are measured at this long side at most
inline constexpr double kMinLiveSpread = 0.02;
inline constexpr float kSlopeMin = 0.75f, kSlopeMax = 1.35f;
inline constexpr float kOffsetLimit = 0.18f;

// [channel] = {low, high}: red, green, blue, on 8-bit sRGB values / 255.
using ChannelPercentiles = std::array<std::array<float, 2>, 3>;

// `encoded` is in the working space (encoded Display P3). Reduced to 220 px
// at most, inset by a pixel, rounded to 8-bit sRGB; low = the value at
// ⌊count × 0.2⌋ of the sorted channel, high = at min(count − 1, ⌊count × 0.8⌋).
// None when the picture, or what the inset leaves, is 8 px or less a side.
std::optional<ChannelPercentiles> chanPercentiles(const imaging::Image& encoded);

// slope = target spread / max(live spread, 0.02) within 0.75…1.35;
// off = target low − live low × slope within ±0.18.
LiveTrim trimFromPercentiles(const ChannelPercentiles& live, const ChannelPercentiles& target);

}  // namespace orv::tether
