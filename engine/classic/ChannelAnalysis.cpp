/*
 * Measures a small float bitmap of a negative and returns per-channel black and white levels,
 * channel means and a black-and-white flag. It first picks the region to measure: the user frame,
 * else a picture rectangle detected inside bright, even border lines, else the area inside a tenth
 * margin. That region fills 1024-bin histograms for each channel, and the levels are read from
 * them. Colourfulness is always averaged over the inner margin area, whatever region was chosen.
 * analyzeNegative first renders the negative down to the measuring size.
 */
#include "engine/classic/ChannelAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/classic/MeasureRender.h"
#include "imaging/filters/pixel_kernel.h"

namespace orv::engine::classic {

using imaging::Image;

namespace {

// Histogram resolution, so measured levels come in steps of 1/1023.
constexpr int kLevelBins = 1024;

using imaging::filters::clamp01;  // NaN becomes 0

// Rec. 601 luma weights on the first three floats of a pixel.
inline float luma(const float* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

// The element at index count / 2 of the sorted values (the upper middle one).
double upperMedian(std::vector<double> v) {
    // With no lines the reference is 0, and since variances are never negative, no line counts as
    // border-like.
    if (v.empty()) return 0;
    auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Border-like: bright (mean above 0.92 of the bright level) and even
// (variance below a quarter of the typical variance of the picture's middle).
std::vector<char> borderLike(const std::vector<double>& mean, const std::vector<double>& var, double bright) {
    const std::size_t n = mean.size();
    // The reference covers lines from 40 % to 60 % of the axis, at least one line. Example: n =
    // 384 gives a = 153 and b = 230, so 77 lines.
    const std::size_t a = std::size_t(0.4 * double(n));
    const std::size_t b = std::max(a + 1, std::size_t(0.6 * double(n)));
    std::vector<double> middle(var.begin() + std::ptrdiff_t(std::min(a, n)), var.begin() + std::ptrdiff_t(std::min(b, n)));
    const double ref = upperMedian(std::move(middle));
    std::vector<char> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = mean[i] > 0.92 * bright && var[i] < 0.25 * ref;
    return out;
}

// Walks from the centre outwards; answers the picture edge on that side: the
// index of the run's element nearest the centre (towards the end) or the one
// after it (towards 0), or the far end when no run of `run` border-like lines
// is met.
int edgeTowardsEnd(const std::vector<char>& border, int run) {
    const int n = int(border.size());
    int count = 0;
    // A non-border line resets the run. Example: run 3 with border columns 300–302 returns 300
    // here. edgeTowardsStart with border rows 80, 79, 78 returns 81, one past the border line
    // nearest the centre.
    for (int i = n / 2; i < n; ++i) {
        count = border[i] ? count + 1 : 0;
        if (count >= run) return i - run + 1;
    }
    return n;
}
int edgeTowardsStart(const std::vector<char>& border, int run) {
    const int n = int(border.size());
    int count = 0;
    for (int i = n / 2; i >= 0; --i) {
        count = border[i] ? count + 1 : 0;
        if (count >= run) return i + run;
    }
    return 0;
}

}  // namespace

PixelBounds pixelBounds(const std::optional<NormRect>& rect, int width, int height, int marginDiv) {
    PixelBounds b;
    if (!rect) {
        // Without a rectangle each margin is size / marginDiv, raised to 1 when below 2. Width 384
        // with divisor 10 gives x0 = 38 and x1 = 346.
        int mx = marginDiv > 0 ? width / marginDiv : 0, my = marginDiv > 0 ? height / marginDiv : 0;
        if (mx < 2) mx = 1;
        if (my < 2) my = 1;
        b.x0 = mx;
        b.x1 = std::max(mx + 1, width - mx);
        b.y0 = my;
        b.y1 = std::max(my + 1, height - my);
        return b;
    }
    // trunc after clamping in double, so huge or NaN fractions cannot overflow an int.
    auto tr = [](double v, int lo, int hi) {
        if (std::isnan(v)) return lo;
        return int(std::trunc(std::clamp(v, double(lo), double(hi))));
    };
    const double minX = rect->minX(), minY = rect->minY();
    // x0 is kept in 0..width−2 and x1 in x0+1..width, so the bounds are never empty. Example: minX
    // 0.25 and width 0.5 on 384 px give 96..288.
    b.x0 = std::max(0, std::min(width - 2, tr(minX * width, -1, width)));
    b.x1 = std::max(b.x0 + 1, std::min(width, tr((minX + rect->width()) * width, -1, width)));
    b.y0 = std::max(0, std::min(height - 2, tr(minY * height, -1, height)));
    b.y1 = std::max(b.y0 + 1, std::min(height, tr((minY + rect->height()) * height, -1, height)));
    return b;
}

std::optional<PixelBounds> contentRectFromBitmap(const Image& bm) {
    const int w = bm.width(), h = bm.height();
    if (w <= 0 || h <= 0) return std::nullopt;
    std::vector<double> L(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) L[std::size_t(y) * w + x] = luma(bm.pixel(x, y));

    // Population means and variances, divided by the count, of every column and row of luma.
    std::vector<double> colMean(w, 0), colVar(w, 0), rowMean(h, 0), rowVar(h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            colMean[x] += L[std::size_t(y) * w + x];
            rowMean[y] += L[std::size_t(y) * w + x];
        }
    for (auto& m : colMean) m /= h;
    for (auto& m : rowMean) m /= w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = L[std::size_t(y) * w + x];
            colVar[x] += (v - colMean[x]) * (v - colMean[x]);
            rowVar[y] += (v - rowMean[y]) * (v - rowMean[y]);
        }
    for (auto& v : colVar) v /= h;
    for (auto& v : rowVar) v /= w;

    std::vector<double> sorted = L;
    // The 95th-percentile luma is the bright reference. With 98304 pixels its index is 93388.
    const std::size_t idx = std::min(sorted.size() - 1, std::size_t(0.95 * double(sorted.size())));
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(idx), sorted.end());
    const double bright = sorted[idx];

    const auto colBorder = borderLike(colMean, colVar, bright);
    const auto rowBorder = borderLike(rowMean, rowVar, bright);
    // A border must run at least 1.5 % of the axis and at least 2 lines: 5 columns at width 384.
    const int runX = std::max(2, int(0.015 * w)), runY = std::max(2, int(0.015 * h));
    // Where no run is found, the edge falls back to the bitmap's end or start.
    const int right = edgeTowardsEnd(colBorder, runX), left = edgeTowardsStart(colBorder, runX);
    const int bottom = edgeTowardsEnd(rowBorder, runY), top = edgeTowardsStart(rowBorder, runY);

    const double fw = double(right - left) / w, fh = double(bottom - top) / h;
    // Rejected when either side is under 30 % of the bitmap, or when both exceed 97 % and almost
    // no border was trimmed.
    if (fw < 0.3 || fh < 0.3 || (fw > 0.97 && fh > 0.97)) return std::nullopt;
    // The rectangle is inset by 5 % of its size on each side: a 300-pixel span loses 15 pixels at
    // each end.
    const int dx = int(0.05 * (right - left)), dy = int(0.05 * (bottom - top));
    return PixelBounds{std::max(0, left + dx), std::min(right - dx, w), std::max(0, top + dy), std::min(bottom - dy, h)};
}

ChannelAnalysis analyzeBitmap(const Image& bm, const std::optional<NormRect>& userFrame) {
    const int w = bm.width(), h = bm.height();
    if (w < 5 || h < 5) return defaultChannelAnalysis();
    // Bitmaps under 10 pixels on a side use a 1-pixel margin.
    const int marginX = w >= 10 ? w / 10 : 1, marginY = h >= 10 ? h / 10 : 1;

    ChannelAnalysis a = defaultChannelAnalysis();
    PixelBounds region{marginX, w - marginX, marginY, h - marginY};
    auto normalise = [&](const PixelBounds& b) {
        return NormRect{double(b.x0) / w, double(b.y0) / h, double(b.x1 - b.x0) / w, double(b.y1 - b.y0) / h};
    };
    if (userFrame) {
        // With a frame present, pixelBounds ignores the divisor.
        region = pixelBounds(userFrame, w, h, 10);
        a.contentRect = normalise(region);
    } else if (w >= 21 && h >= 21) {
        if (auto found = contentRectFromBitmap(bm)) {
            region = *found;
            a.contentRect = normalise(region);
        }
    }

    std::array<std::vector<std::uint32_t>, 3> hist;
    for (auto& hc : hist) hc.assign(kLevelBins, 0);
    double sum[3] = {0, 0, 0}, satSum = 0;
    std::size_t n = 0, k = 0;
    for (int y = 0; y < h; ++y) {
        const bool rowInRegion = y >= region.y0 && y < region.y1;
        const bool rowInInner = y >= marginY && y < h - marginY;
        for (int x = 0; x < w; ++x) {
            const float* p = bm.pixel(x, y);
            const float c[3] = {clamp01(p[0]), clamp01(p[1]), clamp01(p[2])};
            if (rowInRegion && x >= region.x0 && x < region.x1) {
                for (int ch = 0; ch < 3; ++ch) {
                    // Truncating c × 1023 puts 1.0 in the last bin. The min keeps the index in
                    // range.
                    ++hist[ch][std::min(int(c[ch] * (kLevelBins - 1)), kLevelBins - 1)];
                    sum[ch] += c[ch];
                }
                ++n;
            }
            if (rowInInner && x >= marginX && x < w - marginX) {
                const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
                // Pixels whose brightest channel is at most 0.04 still count in k but add no
                // saturation, which pulls the mean towards colourless.
                if (hi > 0.04f) satSum += (hi - lo) / hi;
                ++k;
            }
        }
    }
    if (n == 0) return defaultChannelAnalysis();

    // Returns the level of the first bin where the cumulative count reaches the target, or 1.0 if
    // none does.
    auto levelAt = [&](const std::vector<std::uint32_t>& hc, std::size_t target) {
        std::size_t run = 0;
        for (int i = 0; i < kLevelBins; ++i) {
            run += hc[i];
            if (run >= target) return double(i) / (kLevelBins - 1);
        }
        return 1.0;
    };
    // With n = 10000, black is the level at or below which 9970 pixels lie and white the level
    // reaching 30. The white target is at least 1 pixel.
    const std::size_t blackTarget = std::size_t(0.997 * double(n));
    const std::size_t whiteTarget = std::max<std::size_t>(1, std::size_t(0.003 * double(n)));
    a.rBlack = levelAt(hist[0], blackTarget);
    a.gBlack = levelAt(hist[1], blackTarget);
    a.bBlack = levelAt(hist[2], blackTarget);
    a.rWhite = levelAt(hist[0], whiteTarget);
    a.gWhite = levelAt(hist[1], whiteTarget);
    a.bWhite = levelAt(hist[2], whiteTarget);
    a.rMean = sum[0] / double(n);
    a.gMean = sum[1] / double(n);
    a.bMean = sum[2] / double(n);
    // The mean relative saturation must fall below 0.12 to flag black and white. Taking max(k, 1)
    // avoids dividing by zero.
    a.detectedBW = satSum / double(std::max<std::size_t>(k, 1)) < 0.12;
    return a;
}

ChannelAnalysis analyzeNegative(const Image& negative, const std::optional<NormRect>& userFrame) {
    if (negative.empty()) return defaultChannelAnalysis();
    // The scale brings the long side to kAnalysisSide.
    const double s = measureScale(negative.width(), negative.height(), kAnalysisSide);
    return analyzeBitmap(renderScaled(negative, s).image, userFrame);
}

}  // namespace orv::engine::classic
