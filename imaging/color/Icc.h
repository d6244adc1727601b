#pragma once
// ICC profiles at the edges (lcms2): embedded profiles of decoded files are
// turned into our working spaces, and encoded files carry the profile of the
// space they are written in.
#include "imaging/Image.h"
#include "imaging/color/ColorSpaces.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orv::imaging {

// The ICC profile (display-encoded form) of a space, built once with lcms2.
const std::vector<std::uint8_t>& iccProfile(ColorSpace space);

// Converts RGB pixels stored in the encoding of an embedded profile to
// `to`/`toEnc` in place, unbounded (values outside 0..1 are kept). False,
// with the image untouched, when the profile is unreadable or not RGB.
bool convertFromIcc(Image& img, std::span<const std::uint8_t> icc, ColorSpace to, Encoding toEnc);

// The standard space whose profile this is, when its primaries, white and
// curve match one of ours within 1e-3 (so a common sRGB profile takes our
// fast path instead of lcms2). None otherwise.
std::optional<ColorSpace> recognizeIcc(std::span<const std::uint8_t> icc);

}  // namespace orv::imaging
