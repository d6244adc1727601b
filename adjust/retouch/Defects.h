#pragma once
// Hairs, scratches and specks found automatically: thin or small features
// much brighter or darker than their surroundings, on a working copy of at
// most 1500 pixels on the longer side. Eyes of faces are never touched;
// exclusion points keep a defect, inclusion points skip the texture test.
#include "imaging/Image.h"

#include <opencv2/core/mat.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace orv::adjust::retouch {

struct DefectOptions {
    double strength = 0;  // hairAuto as given; clamped to 0..100 when used
    int mode = 0;         // 1 hair-like only, 2 small of any shape, else both
    std::vector<std::pair<double, double>> exclusion, inclusion;  // fractions, origin top left
    // Eye rectangles in working-copy pixels (tests); detected when absent.
    std::optional<std::vector<cv::Rect2d>> eyes;
};

// Soft mask (CV_32F, the image's size, 1 on defects), or none when nothing
// was found or a side is 32 pixels or less.
std::optional<cv::Mat> advancedDefectMask(const imaging::Image& image, const DefectOptions& options);

// The padded rectangle protecting an eye box found on the working copy.
cv::Rect2d eyeGuard(double x, double y, double w, double h);

}  // namespace orv::adjust::retouch
