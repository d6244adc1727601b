/*
 * Moves pixels between Image and cv::Mat. asMat lays a header over an image's pixels without
 * owning them. fromMat wraps a CV_32FC4 Mat in place and keeps it alive through the owner; any
 * other layout is converted to float with depth scaling and widened to RGBA in a new Image.
 */
#include "imaging/ImageMat.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace orv::imaging {

cv::Mat asMat(const Image& img) {
    if (img.empty()) return {};
    return cv::Mat(img.height(), img.width(), CV_32FC4, const_cast<float*>(img.data()),
                   img.strideFloats() * sizeof(float));
}

Image fromMat(const cv::Mat& m) {
    if (m.empty() || m.dims != 2) return {};
    // The Image stride is counted in floats, so a byte step that is not a whole number of floats
    // cannot be wrapped.
    if (m.type() == CV_32FC4 && m.step[0] % sizeof(float) == 0) {
        // The shared_ptr holds a Mat header, which holds the Mat's refcount
        // and so the whole matrix a region of interest belongs to.
        auto keep = std::make_shared<cv::Mat>(m);
        // The owner shares keep's refcount but points at its data; the held size spans the whole
        // parent matrix, so a wrapped region of interest never owns its pixels alone.
        return Image::wrap(reinterpret_cast<float*>(keep->data), m.cols, m.rows, m.step[0] / sizeof(float),
                           std::shared_ptr<void>(keep, keep->data), std::size_t(m.datalimit - m.datastart));
    }
    const int ch = m.channels();
    double scale = 1.0;
    switch (m.depth()) {
        case CV_8U: scale = 1.0 / 255.0; break;
        case CV_16U: scale = 1.0 / 65535.0; break;
        case CV_32F: case CV_64F: break;
        default: return {};
    }
    if (ch != 1 && ch != 3 && ch != 4) return {};
    // Refused here, before convertTo allocates, so the Image constructor never throws.
    if (std::int64_t(m.rows) * m.cols > kMaxPixels) return {};
    cv::Mat f;
    // An 8-bit 255 becomes 1.0 and 128 becomes about 0.502.
    m.convertTo(f, CV_MAKETYPE(CV_32F, ch), scale);
    Image out(m.cols, m.rows);
    cv::Mat dst = asMat(out);
    if (ch == 4) f.copyTo(dst);
    else cv::cvtColor(f, dst, ch == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_RGB2RGBA);
    return out;
}

}  // namespace orv::imaging
