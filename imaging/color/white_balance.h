// imaging/color/white_balance.h — white balance as numbers: black-body colour,
// the Planckian locus, channel gains and a Bradford adaptation matrix.
//
// One convention for every caller: the temperature (kelvin) names the light
// the scene was lit by and the correction maps it to a 6500 K white, so a
// lower temperature cools the picture; a positive tint (-100..100) makes it
// more magenta. 6500 K with tint 0 is neutral. Pure functions, no state.
#pragma once

#include <array>

namespace orv::imaging {

struct Rgb3 {
    double r = 0, g = 0, b = 0;
};
struct Chromaticity {
    double x = 0, y = 0;
};

// Colour of a black-body light, each channel 0..1.
Rgb3 kelvinToRGB(double kelvin);
// CIE 1931 xy on the Planckian locus (cubic-spline fit, 1667..25000 K).
Chromaticity cctToXY(double kelvin);
// Channel gains neutralising light of that temperature and tint, softly
// limited to 1/2.4..2.4 and normalised to Rec. 709 luma 1.
Rgb3 wbGains(double temp, double tint);
// 3x3 row-major matrix on linear Display P3: out_i = sum_j m[3i+j]·in_j.
// Scaled so a neutral grey keeps Rec. 709 luminance 1.
std::array<double, 9> wbMatrix(double temp, double tint);

}  // namespace orv::imaging
