/*
 * Returns a rotated copy for orientations 6, 3 and 8; any other value returns the input's header,
 * sharing its pixels.
 */
#include "platform/vision/Oriented.h"

namespace orv::platform {

cv::Mat oriented(const cv::Mat& picture, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 6: cv::rotate(picture, out, cv::ROTATE_90_CLOCKWISE); return out;
        case 3: cv::rotate(picture, out, cv::ROTATE_180); return out;
        case 8: cv::rotate(picture, out, cv::ROTATE_90_COUNTERCLOCKWISE); return out;
        default: return picture;
    }
}

}  // namespace orv::platform
