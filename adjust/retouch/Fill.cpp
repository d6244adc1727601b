#include "adjust/retouch/Fill.h"

#include "imaging/Parallel.h"
#include "imaging/filters/fast_blur.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace orv::adjust::retouch {

using imaging::Image;

cv::Mat diskKernel(double r) {
    int h = int(std::floor(std::max(r, 0.0)));
    cv::Mat k(2 * h + 1, 2 * h + 1, CV_8U);
    for (int y = -h; y <= h; ++y)
        for (int x = -h; x <= h; ++x) k.at<std::uint8_t>(y + h, x + h) = (x * x + y * y <= r * r) ? 1 : 0;
    return k;
}

void erodeDisk(const cv::Mat& src, cv::Mat& dst, double r) {
    cv::erode(src, dst, diskKernel(r), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
}

void dilateDisk(const cv::Mat& src, cv::Mat& dst, double r) {
    cv::dilate(src, dst, diskKernel(r), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
}

void blurMask(cv::Mat& mask, double sigma) {
    if (!mask.isContinuous()) mask = mask.clone();
    imaging::filters::gaussianBlurInterleaved(mask.ptr<float>(), mask.cols, mask.rows, 1, float(sigma));
}

Image inpaintFill(const Image& image, const cv::Mat& mask, double radius) {
    const int w = image.width(), h = image.height();
    if (image.empty() || mask.cols != w || mask.rows != h || cv::countNonZero(mask > 0) == 0) return image;
    // Valid pixels premultiplied by their weight, the weight in alpha: one
    // blur of four channels gives both the blurred sum and the blurred weight.
    std::vector<float> acc(std::size_t(w) * h * 4);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* in = image.row(y);
            const float* m = mask.ptr<float>(y);
            float* a = &acc[std::size_t(y) * w * 4];
            for (int x = 0; x < w; ++x) {
                float v = 1.0f - m[x];
                a[4 * x] = v * in[4 * x];
                a[4 * x + 1] = v * in[4 * x + 1];
                a[4 * x + 2] = v * in[4 * x + 2];
                a[4 * x + 3] = v;
            }
        }
    });
    imaging::filters::gaussianBlurInterleaved(acc.data(), w, h, 4, float(radius));
    Image out = image.clone();
    out.extentX = image.extentX;
    out.extentY = image.extentY;
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* m = mask.ptr<float>(y);
            const float* a = &acc[std::size_t(y) * w * 4];
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                float k = m[x];
                if (k == 0) continue;
                float inv = 1.0f / (a[4 * x + 3] + 0.004f);
                for (int c = 0; c < 3; ++c) o[4 * x + c] = k * (a[4 * x + c] * inv) + (1 - k) * o[4 * x + c];
            }
        }
    });
    return out;
}

}  // namespace orv::adjust::retouch
