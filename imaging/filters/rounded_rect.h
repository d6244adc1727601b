#pragma once
// A rounded-rectangle coverage mask: 1 inside, 0 outside, with a one-pixel
// anti-aliased edge taken from the signed distance to the shape. Used by
// frames and mats to cut windows and round a photo's corners.
#include "imaging/Image.h"

#include <vector>

namespace orv::imaging::filters {

struct RectF {
    double x = 0, y = 0, w = 0, h = 0;
};

// Coverage of each pixel centre of a width x height grid by `rect` with
// corner `radius` (clamped to half the shorter side), one float per pixel.
std::vector<float> roundedRectMask(int width, int height, RectF rect, double radius);

// out = background + mask · (image − background), per pixel and channel.
// All three share the size of `background`; `mask` has one float per pixel.
void blendWithMask(Image& background, const Image& image, const std::vector<float>& mask);

}  // namespace orv::imaging::filters
