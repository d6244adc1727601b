// The feature print "orv-fp1", made without a model, from a 128 × 128 area
// reduction of the picture: the 64 bits of its DCT perceptual hash as 0 or
// 0.5, then its hue/saturation/value histogram (8 × 3 × 2 bins) as 2·√share. Under Euclidean
// distance the hash part adds 0.25 per differing bit (structure, robust to
// scale, compression and exposure) and the histogram part is twice the
// Hellinger distance of the colour distributions (robust to crops and small
// turns); neither dominates the other.
#include "platform/vision/SceneAnalysis.h"

#include <opencv2/img_hash.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>

namespace orv::platform::vision {

namespace {

constexpr int kHashBits = 64;
constexpr int kHueBins = 8, kSaturationBins = 3, kValueBins = 2;
constexpr int kReducedSide = 128;
static_assert(kHashBits + kHueBins * kSaturationBins * kValueBins == kFeaturePrintLength);

}  // namespace

std::vector<float> featurePrint(const std::uint8_t* rgba, int width, int height) {
    if (!rgba || width < 1 || height < 1) return {};
    try {
        const cv::Mat src(height, width, CV_8UC4, const_cast<std::uint8_t*>(rgba));
        std::vector<float> out;
        out.reserve(kFeaturePrintLength);

        // One area reduction serves both halves: the hash then sees the whole
        // picture rather than the pixels its own small resize would pick
        // (which moved a 2° turn of darknet's photos from 2.18 to 1.97 of
        // its original, against at least 2.55 to 2.65 from the other photos).
        cv::Mat small;
        const bool shrinking = width >= kReducedSide && height >= kReducedSide;
        cv::resize(src, small, cv::Size(kReducedSide, kReducedSide), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);

        cv::Mat grey, hash;
        cv::cvtColor(small, grey, cv::COLOR_RGBA2GRAY);
        cv::img_hash::pHash(grey, hash);
        if (hash.total() * 8 != kHashBits) return {};
        for (int bit = 0; bit < kHashBits; ++bit)
            out.push_back((hash.data[bit / 8] >> (bit % 8)) & 1 ? 0.5f : 0.0f);

        cv::Mat hsv;
        cv::cvtColor(small, hsv, cv::COLOR_RGBA2RGB);
        cv::cvtColor(hsv, hsv, cv::COLOR_RGB2HSV);  // 8-bit: hue 0..179, saturation and value 0..255
        std::array<int, kHueBins * kSaturationBins * kValueBins> counts{};
        for (int y = 0; y < hsv.rows; ++y) {
            const cv::Vec3b* row = hsv.ptr<cv::Vec3b>(y);
            for (int x = 0; x < hsv.cols; ++x) {
                const int h = std::min(row[x][0] * kHueBins / 180, kHueBins - 1);
                const int s = row[x][1] * kSaturationBins / 256;
                const int v = row[x][2] * kValueBins / 256;
                ++counts[std::size_t((h * kSaturationBins + s) * kValueBins + v)];
            }
        }
        const float samples = float(hsv.total());
        for (int c : counts) out.push_back(2.0f * std::sqrt(float(c) / samples));
        return out;
    } catch (const cv::Exception&) {
        return {};
    }
}

}  // namespace orv::platform::vision
