#pragma once
// The measurements the classic chain takes on the way, each on a small
// render of the picture as far as the chain has got: the channel medians
// that bring red and blue onto green, the grey-world white balance, and the
// final contrast stretch.
#include <array>
#include <optional>

#include "engine/classic/ClassicTypes.h"
#include "engine/classic/ColorChain.h"
#include "engine/classic/MeasureRender.h"
#include "imaging/Image.h"

namespace orv::engine::classic {

inline constexpr int kMedianSide = 256;
inline constexpr int kBalanceSide = 128;
inline constexpr int kStretchSide = 128;

// Per-channel medians (0..1) of a float render, inside pixelBounds(rect,
// margins of a tenth); nothing when 16 pixels or fewer were counted or the
// render is under 5 pixels a side.
std::optional<std::array<double, 3>> medianOfChannels(const imaging::Image& render,
                                                      const std::optional<NormRect>& contentRect);

// Red and blue exponents that move their medians onto green's; nothing when
// the green median is too dark or too bright to trust, or when both exponents
// are within 0.02 of 1.
std::optional<std::array<double, 2>> medianExponents(const std::array<double, 3>& medians);

// Grey-world gains from mid-tone pixels of an 8-bit render,
// inside pixelBounds(rect, margins of an eighth); nothing when the balance
// would not run (too few mid-tones, a black picture).
std::optional<ChannelAffine> whiteBalanceFor(const Bitmap8& render8, const std::optional<NormRect>& contentRect);

// The contrast stretch of an 8-bit render: nothing unless the
// 0.5 % luma points span more than 0.1 and less than 0.85.
std::optional<ChannelAffine> stretchFor(const Bitmap8& render8);

}  // namespace orv::engine::classic
