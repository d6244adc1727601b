#pragma once
// Frames that need no film artwork: the colour border that grows the canvas
// and the inset mat (and the export's film-rebate frame, which is the same
// mat) that darkens everything outside a rounded window. Pure functions, any
// thread; an unusable input returns the image unchanged.
#include "imaging/Image.h"

#include <array>
#include <optional>
#include <string_view>

namespace orv::adjust {

// RGB components in 0..1 (sRGB, as colours are written by people).
struct FrameColor {
    double r, g, b;
    bool operator==(const FrameColor&) const = default;
};

// Six hexadecimal digits, either case, one optional leading "#", blanks and
// tabs around ignored; anything else is none.
std::optional<FrameColor> colorHex(std::string_view text);

// The width fraction of a border: min(pct, 30) / 100 from 0.1 % up, else
// 0.001 (NaN too).
double frameWidthFraction(double pct);

// Rounds halves away from zero, like the border sizes are rounded.
long roundHalfAway(double v);

// The colour border's width in pixels on every side of a W × H photo:
// round(f · long side); none when the grown canvas would be above
// imaging::kMaxPixels (the photo is then left as it is).
std::optional<long> colorBorderWidth(int W, int H, double widthPct);

// Colour border of round(f · long side) pixels on every side; the canvas grows
// by twice that. Rounded: the photo's corners are cut with a radius of 3.5 %
// of its shorter side and the border colour shows in them.
imaging::Image colorBorder(const imaging::Image& img, const FrameColor& color, double widthPct, bool rounded);

// The mat colour: near-black film rebate.
inline constexpr FrameColor kMatColor{0.017, 0.016, 0.015};

// Inset mat over the photo, keeping its size: a window inset by the width
// (and the vertical width when above 0, else the same), whose rounded
// corners (4.5 % or 1.2 % of the shorter side) are softened by a blur of
// max(0.06 · inset, 0.8). A window of 8 pixels or less returns the image.
imaging::Image insetMat(const imaging::Image& img, double widthPct, double widthVPct, bool rounded);

}  // namespace orv::adjust
