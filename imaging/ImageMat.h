#pragma once
// Image <-> OpenCV without copying where the layouts agree (CV_32FC4 rows).
// Kept out of Image.h so that code that never touches OpenCV does not pay
// for its headers.
#include "imaging/Image.h"

#include <opencv2/core/mat.hpp>

namespace orv::imaging {

// A CV_32FC4 header over the image's pixels (same memory, same row stride).
// The Mat does not keep the pixels alive: keep the Image while using it.
cv::Mat asMat(const Image& img);

// Wraps a CV_32FC4 Mat without copying (the Image holds a reference to the
// Mat's buffer). Other depths or channel counts are converted: 1 channel is
// spread to grey, 3 channels get alpha 1, 8-bit is scaled by 1/255 and
// 16-bit by 1/65535. Empty for an empty or unsupported Mat. Channel order is
// taken as RGB(A): OpenCV's BGR convention is the caller's business.
Image fromMat(const cv::Mat& m);

}  // namespace orv::imaging
