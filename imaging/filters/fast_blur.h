#pragma once
// Gaussian blur whose cost does not grow with the radius: small sigmas use a
// direct separable kernel, larger ones three stacked box filters (running
// sums), which match a Gaussian to within a few percent of its peak. Edges
// are clamped (edge pixels repeat outward), so a blurred border never fades
// to transparent black.
#include "imaging/Image.h"

#include <vector>

namespace orv::imaging::filters {

// Blurs an interleaved buffer of `channels` floats per pixel (1, 2 or 4) in
// place; rows are `width * channels` floats apart. sigma <= 0 leaves it as is.
void gaussianBlurInterleaved(float* data, int width, int height, int channels, float sigma);

// A blurred copy of an RGBA image (every channel, alpha included).
Image gaussianBlur(const Image& src, float sigma);

// Box widths (odd) of three stacked boxes whose variance matches sigma^2.
struct BoxWidths { int w[3]; };
BoxWidths boxesForGaussian(float sigma);

// Sigmas up to this use a direct kernel (at most 2*ceil(3*sigma)+1 taps).
inline constexpr float kDirectKernelMaxSigma = 3.0f;

}  // namespace orv::imaging::filters
