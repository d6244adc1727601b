#pragma once
// The two analyses made from the pixels themselves, on a grid of about 140
// (shadows) or 120 (colours) samples along the shorter side: the shadow tag
// of a picture with deep shadows beside bright light, and the names of its
// dominant colours (English and Spanish alternating).
#include <string>
#include <vector>

#include "library/vision/SceneAnalyser.h"

namespace orv::library::vision {

// "sombras", "shadows" when at least 25 % of the samples are dark
// (luminance < 0.2) and at least 8 % bright (> 0.6); else nothing.
std::vector<std::string> shadowTags(const Picture8& picture);

// Up to three chromatic colours each covering at least 12 % of the samples,
// most frequent first; a colourless picture (mean saturation < 0.08) gives
// "black and white", "blanco y negro", "bw", "byn".
std::vector<std::string> dominantColors(const Picture8& picture);

// The colour class of one pixel as dominantColors counts it: "black",
// "white", "gray", or one of the nine chromatic names.
const char* colorClassOf(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace orv::library::vision
