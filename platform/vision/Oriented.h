#pragma once
// A picture turned as an EXIF-style orientation asks (1 none, 6 a quarter
// clockwise, 3 a half, 8 three quarters; others count as 1), so the vision
// helpers analyse it the way a viewer would show it.
#include <opencv2/core.hpp>
#include <opencv2/core/mat.hpp>

namespace orv::platform {

cv::Mat oriented(const cv::Mat& picture, int orientation);

}  // namespace orv::platform
