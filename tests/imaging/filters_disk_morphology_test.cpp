// The disk minimum and maximum give the same values as OpenCV's erosion and
// dilation by the disk's own structuring element with replicated edges, for
// every channel count the masks use, radii with and without a fraction,
// images smaller than the disk and rectangles touching or missing the edges.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/filters/disk_morphology.h"

namespace orv::imaging::filters {
namespace {

cv::Mat disk(double r) {
    const int h = int(std::floor(r));
    cv::Mat k(2 * h + 1, 2 * h + 1, CV_8U);
    for (int y = -h; y <= h; ++y)
        for (int x = -h; x <= h; ++x) k.at<std::uint8_t>(y + h, x + h) = x * x + y * y <= r * r ? 1 : 0;
    return k;
}

cv::Mat noise(int w, int h, int ch, unsigned seed) {
    cv::Mat m(h, w, CV_32FC(ch));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 2.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * ch; ++x) m.ptr<float>(y)[x] = u(rng);
    return m;
}

PlaneRef planeOf(const cv::Mat& m) { return {m.ptr<float>(), m.step1(), m.cols, m.rows, m.channels()}; }

TEST(DiskMorphology, WholePlaneMatchesOpenCv) {
    struct Case {
        int w, h, ch;
        double r;
    };
    const Case cases[] = {{300, 170, 4, 9.375}, {1500, 90, 1, 2.8}, {257, 131, 4, 1.5}, {64, 64, 1, 4.0},
                          {5, 3, 4, 7.2},       {1, 40, 1, 3.0},    {2100, 70, 1, 12.9}, {40, 1, 4, 2.0}};
    for (const Case& c : cases) {
        const cv::Mat src = noise(c.w, c.h, c.ch, unsigned(c.w * 31 + c.h));
        for (Extreme e : {Extreme::Min, Extreme::Max}) {
            cv::Mat ref, mine(c.h, c.w, src.type());
            if (e == Extreme::Min) cv::erode(src, ref, disk(c.r), {-1, -1}, 1, cv::BORDER_REPLICATE);
            else cv::dilate(src, ref, disk(c.r), {-1, -1}, 1, cv::BORDER_REPLICATE);
            diskExtreme(planeOf(src), c.r, e, mine.ptr<float>(), mine.step1());
            EXPECT_EQ(cv::norm(mine, ref, cv::NORM_INF), 0.0)
                << c.w << "x" << c.h << "x" << c.ch << " r " << c.r << (e == Extreme::Min ? " min" : " max");
        }
    }
}

TEST(DiskMorphology, RectanglesReadTheWholePlane) {
    // Inner rectangles, rectangles on each edge and one cell: each equals the
    // same part of the whole-plane result.
    const cv::Mat src = noise(120, 90, 4, 7);
    cv::Mat ref;
    cv::erode(src, ref, disk(5.5), {-1, -1}, 1, cv::BORDER_REPLICATE);
    for (PixelRect r : {PixelRect{10, 10, 50, 30}, PixelRect{0, 0, 7, 90}, PixelRect{100, 60, 20, 30},
                        PixelRect{60, 0, 1, 1}, PixelRect{0, 45, 120, 2}}) {
        cv::Mat mine(r.h, r.w, CV_32FC4);
        diskExtremeRect(planeOf(src), 5.5, Extreme::Min, r, mine.ptr<float>(), mine.step1());
        EXPECT_EQ(cv::norm(mine, ref(cv::Rect(r.x, r.y, r.w, r.h)), cv::NORM_INF), 0.0) << r.x << "," << r.y;
    }
}

TEST(DiskMorphology, RadiusBelowOneCopies) {
    const cv::Mat src = noise(33, 21, 1, 3);
    for (double r : {0.0, 0.99, -2.0, std::nan("")}) {
        cv::Mat mine(21, 33, CV_32F);
        diskExtreme(planeOf(src), r, Extreme::Max, mine.ptr<float>(), mine.step1());
        EXPECT_EQ(cv::norm(mine, src, cv::NORM_INF), 0.0) << r;
    }
}

}  // namespace
}  // namespace orv::imaging::filters
