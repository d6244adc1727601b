#include "platform/vision/Horizon.h"
#include "platform/vision/Oriented.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace orv::platform {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kBinsPerDegree = 10;          // histogram resolution 0.1 degree
constexpr int kBins = 180 * kBinsPerDegree;  // angles modulo 180 degrees

cv::Mat lumaOf(const std::uint8_t* rgba, int width, int height, std::size_t stride) {
    cv::Mat luma(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = rgba + std::size_t(y) * stride;
        std::uint8_t* out = luma.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x, p += 4)
            out[x] = std::uint8_t(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
    }
    return luma;
}

// Angle of a segment in degrees in [0, 180): rising to the right is
// positive (image rows grow downwards, so dy is negated).
double segmentDegrees(const cv::Vec4i& s) {
    double a = std::atan2(-double(s[3] - s[1]), double(s[2] - s[0])) * 180.0 / kPi;
    a = std::fmod(a, 180.0);
    if (a < 0) a += 180.0;
    return a;
}

// The segment's direction refined on the edge pixels along it: Hough's
// endpoints sit on whole pixels, which limits a segment's angle to about
// 1 / length radians; a least-squares line through its edge pixels does far
// better. Degrees like segmentDegrees; the Hough angle when too few pixels.
double refinedDegrees(const cv::Mat& edges, const cv::Vec4i& s) {
    const double x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3];
    const double len = std::hypot(x1 - x0, y1 - y0);
    if (len < 2) return segmentDegrees(s);
    const double ux = (x1 - x0) / len, uy = (y1 - y0) / len;
    const int bx0 = std::max(0, int(std::min(x0, x1)) - 2), bx1 = std::min(edges.cols - 1, int(std::max(x0, x1)) + 2);
    const int by0 = std::max(0, int(std::min(y0, y1)) - 2), by1 = std::min(edges.rows - 1, int(std::max(y0, y1)) + 2);
    double n = 0, mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = by0; y <= by1; ++y) {
        const std::uint8_t* row = edges.ptr<std::uint8_t>(y);
        for (int x = bx0; x <= bx1; ++x) {
            if (!row[x]) continue;
            const double dx = x - x0, dy = y - y0;
            const double along = dx * ux + dy * uy, across = std::abs(-dx * uy + dy * ux);
            if (across > 1.5 || along < 0 || along > len) continue;
            // Running means and co-moments.
            n += 1;
            const double ddx = x - mx, ddy = y - my;
            mx += ddx / n;
            my += ddy / n;
            sxx += ddx * (x - mx);
            syy += ddy * (y - my);
            sxy += ddx * (y - my);
        }
    }
    if (n < 8) return segmentDegrees(s);
    // Principal direction of the pixels (y down, so the angle is negated).
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    double a = -theta * 180.0 / kPi;
    a = std::fmod(a, 180.0);
    if (a < 0) a += 180.0;
    return a;
}

}  // namespace

std::optional<Horizon> detectHorizon(const std::uint8_t* rgba, int width, int height, std::size_t stride,
                                     int orientation) {
    if (!rgba || width < 8 || height < 8 || stride < std::size_t(width) * 4) return std::nullopt;
    const cv::Mat luma = oriented(lumaOf(rgba, width, height, stride), orientation);
    const int w = luma.cols;

    cv::Mat blurred, edges;
    cv::GaussianBlur(luma, blurred, cv::Size(5, 5), 1.2);
    cv::Canny(blurred, edges, 40, 120);
    std::vector<cv::Vec4i> segments;
    const double minLength = std::max(4.0, w / 4.0);
    cv::HoughLinesP(edges, segments, 1, kPi / 720, std::max(10, int(minLength / 2)), minLength, minLength / 20);
    if (segments.empty()) return std::nullopt;

    std::vector<double> hist(kBins, 0.0);
    std::vector<double> lengths(segments.size()), degrees(segments.size());
    double total = 0, longest = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        lengths[i] = std::hypot(double(s[2] - s[0]), double(s[3] - s[1]));
        degrees[i] = segmentDegrees(s);
        hist[std::size_t(int(std::floor(degrees[i] * kBinsPerDegree)) % kBins)] += lengths[i];
        total += lengths[i];
        longest = std::max(longest, lengths[i]);
    }
    if (!(total > 0)) return std::nullopt;

    // Peak of the histogram smoothed over +-1 degree (circular: 0 and 180
    // are the same direction).
    auto windowSum = [&](int centre) {
        double s = 0;
        for (int k = -kBinsPerDegree; k <= kBinsPerDegree; ++k) s += hist[std::size_t((centre + k + kBins) % kBins)];
        return s;
    };
    int peak = 0;
    double best = -1;
    for (int b = 0; b < kBins; ++b)
        if (const double s = windowSum(b); s > best) best = s, peak = b;

    // The angle: the length-weighted mean of the segments within 1 degree of
    // the peak, each taken on the peak's side of the wrap.
    const double peakDeg = (peak + 0.5) / kBinsPerDegree;
    double sum = 0, weight = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        double d = degrees[i] - peakDeg;
        if (d > 90) d -= 180;
        if (d < -90) d += 180;
        if (std::abs(d) > 1.0) continue;
        double r = refinedDegrees(edges, segments[i]) - peakDeg;
        if (r > 90) r -= 180;
        if (r < -90) r += 180;
        sum += (peakDeg + r) * lengths[i];
        weight += lengths[i];
    }
    double deg = weight > 0 ? sum / weight : peakDeg;
    // Into (-90, 90].
    while (deg > 90) deg -= 180;
    while (deg <= -90) deg += 180;

    Horizon h;
    h.angle = deg * kPi / 180.0;
    h.confidence = float(std::clamp(weight / total * std::min(1.0, longest / (w / 2.0)), 0.0, 1.0));
    return h;
}

}  // namespace orv::platform
