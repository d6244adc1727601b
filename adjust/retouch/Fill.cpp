#include "adjust/retouch/Fill.h"

#include "imaging/ImageMat.h"
#include "imaging/Parallel.h"

#include <tbb/parallel_for.h>
#include "imaging/filters/fast_blur.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace orv::adjust::retouch {

using imaging::Image;

namespace {
constexpr int kTile = 256;  // side of the tiles that sparse work is split into
}  // namespace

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

cv::Mat specksMask(const Image& image, double rho, float thr) {
    const int w = image.width(), h = image.height();
    const int R = int(std::floor(std::max(rho, 0.0)));
    cv::Mat mask = cv::Mat::zeros(h, w, CV_32F);
    if (image.empty()) return mask;
    const cv::Mat in = imaging::asMat(image);
    // The opening never lies below the erosion by the disk's bounding square
    // (a larger set), so where the image stays within `thr` of that cheap,
    // separable erosion there is no speck: only tiles with a pixel above it
    // pay for the disk, on a crop grown far enough that its edges cannot
    // reach the tile.
    cv::Mat square;
    cv::erode(in, square, cv::getStructuringElement(cv::MORPH_RECT, {2 * R + 1, 2 * R + 1}), {-1, -1}, 1,
              cv::BORDER_REPLICATE);
    auto rises = [thr](const float* a, const float* o) {
        return std::max({a[0] - o[0], a[1] - o[1], a[2] - o[2]}) > thr;
    };
    // Small tiles: specks are sparse, and a crop carries a margin of 2ρ.
    constexpr int kSpeckTile = 64;
    const int tx = (w + kSpeckTile - 1) / kSpeckTile, ty = (h + kSpeckTile - 1) / kSpeckTile;
    tbb::parallel_for(0, tx * ty, [&](int k) {
        const cv::Rect t((k % tx) * kSpeckTile, (k / tx) * kSpeckTile, std::min(kSpeckTile, w - (k % tx) * kSpeckTile),
                         std::min(kSpeckTile, h - (k / tx) * kSpeckTile));
        bool any = false;
        for (int y = t.y; y < t.y + t.height && !any; ++y) {
            const float* a = image.pixel(t.x, y);
            const float* o = square.ptr<float>(y) + 4 * t.x;
            for (int x = 0; x < t.width && !any; ++x) any = rises(a + 4 * x, o + 4 * x);
        }
        if (!any) return;
        const int g = 2 * R + 1;
        const cv::Rect c = cv::Rect(t.x - g, t.y - g, t.width + 2 * g, t.height + 2 * g) & cv::Rect(0, 0, w, h);
        cv::Mat eroded, opened;
        erodeDisk(in(c), eroded, rho);
        dilateDisk(eroded, opened, rho);
        for (int y = t.y; y < t.y + t.height; ++y) {
            const float* a = image.pixel(t.x, y);
            const float* o = opened.ptr<float>(y - c.y) + 4 * (t.x - c.x);
            float* m = mask.ptr<float>(y) + t.x;
            for (int x = 0; x < t.width; ++x) m[x] = rises(a + 4 * x, o + 4 * x) ? 1.0f : 0.0f;
        }
    });
    return mask;
}

void blurMask(cv::Mat& mask, double sigma) {
    if (!mask.isContinuous()) mask = mask.clone();
    imaging::filters::gaussianBlurInterleaved(mask.ptr<float>(), mask.cols, mask.rows, 1, float(sigma));
}

namespace {

// How far a pixel of the blur reads: beyond this a crop's edge cannot reach it.
int blurReach(float sigma) {
    if (sigma <= 0) return 0;
    if (sigma <= imaging::filters::kDirectKernelMaxSigma) return int(std::ceil(3 * sigma)) + 1;
    const auto b = imaging::filters::boxesForGaussian(sigma);
    return (b.w[0] - 1) / 2 + (b.w[1] - 1) / 2 + (b.w[2] - 1) / 2 + 1;
}

}  // namespace

Image inpaintFill(const Image& image, const cv::Mat& mask, double radius) {
    const int w = image.width(), h = image.height();
    if (image.empty() || mask.cols != w || mask.rows != h) return image;
    // Only tiles holding masked pixels are filled, each from a crop grown by
    // the blur's reach, so sparse specks on a large scan blur a little of it.
    const int tx = (w + kTile - 1) / kTile, ty = (h + kTile - 1) / kTile;
    std::vector<cv::Rect> tiles;
    for (int j = 0; j < ty; ++j)
        for (int i = 0; i < tx; ++i) {
            cv::Rect t(i * kTile, j * kTile, std::min(kTile, w - i * kTile), std::min(kTile, h - j * kTile));
            if (cv::countNonZero(mask(t) > 0) > 0) tiles.push_back(t);
        }
    if (tiles.empty()) return image;
    const float sigma = float(radius);
    const int reach = blurReach(sigma);
    Image out = image.clone();
    tbb::parallel_for(std::size_t(0), tiles.size(), [&](std::size_t k) {
        const cv::Rect t = tiles[k];
        const cv::Rect c = cv::Rect(t.x - reach, t.y - reach, t.width + 2 * reach, t.height + 2 * reach) &
                           cv::Rect(0, 0, w, h);
        // Valid pixels premultiplied by their weight, the weight in alpha:
        // one blur of four channels gives the blurred sum and the blurred weight.
        std::vector<float> acc(std::size_t(c.width) * c.height * 4);
        for (int y = 0; y < c.height; ++y) {
            const float* in = image.pixel(c.x, c.y + y);
            const float* m = mask.ptr<float>(c.y + y) + c.x;
            float* a = &acc[std::size_t(y) * c.width * 4];
            for (int x = 0; x < c.width; ++x) {
                float v = 1.0f - m[x];
                a[4 * x] = v * in[4 * x];
                a[4 * x + 1] = v * in[4 * x + 1];
                a[4 * x + 2] = v * in[4 * x + 2];
                a[4 * x + 3] = v;
            }
        }
        imaging::filters::gaussianBlurInterleaved(acc.data(), c.width, c.height, 4, sigma);
        for (int y = t.y; y < t.y + t.height; ++y) {
            const float* m = mask.ptr<float>(y);
            const float* a = &acc[(std::size_t(y - c.y) * c.width + std::size_t(t.x - c.x)) * 4];
            float* o = out.pixel(t.x, y);
            for (int x = 0; x < t.width; ++x) {
                float kx = m[t.x + x];
                if (kx == 0) continue;
                float inv = 1.0f / (a[4 * x + 3] + 0.004f);
                for (int ch = 0; ch < 3; ++ch)
                    o[4 * x + ch] = kx * (a[4 * x + ch] * inv) + (1 - kx) * o[4 * x + ch];
            }
        }
    });
    return out;
}

}  // namespace orv::adjust::retouch
