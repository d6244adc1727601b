#pragma once
// Filling masked parts of an image from their surroundings, and the disk
// morphology the retouching masks are built with.
#include "imaging/Image.h"

#include <opencv2/core/mat.hpp>

namespace orv::adjust::retouch {

// Normalised convolution: where `mask` (CV_32F, the image's size, 1 = fill)
// is set, the image becomes a Gaussian blur of radius `radius` of its
// unmasked pixels (their blurred sum over the blurred weight + 0.004).
// Pixels where the mask is 0 keep their values exactly; an all-zero mask
// returns the image itself.
imaging::Image inpaintFill(const imaging::Image& image, const cv::Mat& mask, double radius);

// The disk of radius r as a structuring element: offsets with dx² + dy² ≤ r².
cv::Mat diskKernel(double r);
// Minimum / maximum over a disk of radius r, edges clamped.
void erodeDisk(const cv::Mat& src, cv::Mat& dst, double r);
void dilateDisk(const cv::Mat& src, cv::Mat& dst, double r);

// 1 where the strongest of red, green and blue rises more than `thr` above
// the image's opening by a disk of radius `rho` (bright specks), else 0.
// CV_32F, the image's size.
cv::Mat specksMask(const imaging::Image& image, double rho, float thr);

// Gaussian blur of a single-channel CV_32F mask in place, edges clamped.
void blurMask(cv::Mat& mask, double sigma);

}  // namespace orv::adjust::retouch
