#pragma once
// Red-eye correction: inside each eye's disk, a pixel whose red clearly
// dominates has its red pulled down towards the mean of green and blue.
// Only the red channel of pixels inside the eyes' squares changes; every
// other value keeps its working precision.
#include "adjust/retouch/RetouchParams.h"
#include "imaging/Image.h"

namespace orv::adjust::retouch {

imaging::Image redEyeFix(const imaging::Image& image, const std::vector<RedEye>& eyes);

}  // namespace orv::adjust::retouch
