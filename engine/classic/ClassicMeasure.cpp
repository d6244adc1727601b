/*
 * Takes the classic chain's three measurements, each returning nothing when its sample is too
 * small or too flat, so the caller can leave that step out. medianOfChannels reads a float render
 * into per-channel histograms, and medianExponents turns the three medians into red and blue
 * exponents. whiteBalanceFor and stretchFor read 8-bit renders and select or bin pixels by the
 * integer luma of luma1000. The functions share no state; the only ordering is that
 * medianExponents takes medianOfChannels' result.
 */
#include "engine/classic/ClassicMeasure.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/classic/ChannelAnalysis.h"
#include "imaging/filters/pixel_kernel.h"

namespace orv::engine::classic {

using imaging::Image;

namespace {
using imaging::filters::clamp01;  // NaN becomes 0
// Luma 0.299 R + 0.587 G + 0.114 B of 8-bit values, times 1000, in integers:
// a grey of level v is exactly 1000 v (floating-point weights fall a hair
// short and would drop it into the bin below).
inline int luma1000(const std::uint8_t* p) { return 299 * p[0] + 587 * p[1] + 114 * p[2]; }
}  // namespace

std::optional<std::array<double, 3>> medianOfChannels(const Image& render, const std::optional<NormRect>& rect) {
    const int w = render.width(), h = render.height();
    if (w < 5 || h < 5) return std::nullopt;
    constexpr int kBins = 1024;
    // Three 1024-bin histograms side by side, channel c at offset c × 1024; values are clamped to
    // 0..1 and floored to a bin, so 1.0 lands in bin 1023.
    std::vector<std::uint32_t> hist(3 * kBins, 0);
    const PixelBounds b = pixelBounds(rect, w, h, 10);
    std::size_t n = 0;
    for (int y = b.y0; y < std::min(b.y1, h); ++y)
        for (int x = b.x0; x < std::min(b.x1, w); ++x, ++n) {
            const float* p = render.pixel(x, y);
            for (int c = 0; c < 3; ++c) ++hist[c * kBins + std::min(int(clamp01(p[c]) * (kBins - 1)), kBins - 1)];
        }
    if (n <= 16) return std::nullopt;
    std::array<double, 3> med;
    for (int c = 0; c < 3; ++c) {
        med[c] = 0.5;
        std::size_t run = 0;
        for (int i = 0; i < kBins; ++i) {
            run += hist[c * kBins + i];
            // The median is the first bin whose running count reaches n / 2 (integer halving),
            // reported as i / 1023; with n = 17 that is the bin holding the eighth pixel.
            if (run >= n / 2) { med[c] = double(i) / (kBins - 1); break; }
        }
    }
    return med;
}

std::optional<std::array<double, 2>> medianExponents(const std::array<double, 3>& m) {
    const double g = m[1];
    if (!(g > 0.05 && g < 0.95)) return std::nullopt;
    auto exponent = [g](double v) {
        if (!(v > 0.02 && v < 0.98)) return 1.0;
        // v^e = g when e = log g / log v: for g = 0.5 and v = 0.4, e ≈ 0.757 and 0.4^0.757 ≈ 0.5.
        // Medians at or beyond 0.02 and 0.98 keep exponent 1.
        return std::clamp(std::log(g) / std::log(v), 0.6, 1.7);
    };
    const double r = exponent(m[0]), b = exponent(m[2]);
    if (std::fabs(r - 1) > 0.02 || std::fabs(b - 1) > 0.02) return std::array<double, 2>{r, b};
    return std::nullopt;
}

std::optional<ChannelAffine> whiteBalanceFor(const Bitmap8& render8, const std::optional<NormRect>& rect) {
    const int w = render8.width, h = render8.height;
    if (w <= 0 || h <= 0) return std::nullopt;
    const PixelBounds b = pixelBounds(rect, w, h, 8);
    double sum[3] = {0, 0, 0};
    std::size_t n = 0;
    for (int y = b.y0; y < std::min(b.y1, h); ++y)
        for (int x = b.x0; x < std::min(b.x1, w); ++x) {
            const std::uint8_t* p = render8.pixel(x, y);
            const int l = luma1000(p);
            if (l > 64000 && l < 192000) {
                for (int c = 0; c < 3; ++c) sum[c] += p[c];
                ++n;
            }
        }
    if (n <= 10) return std::nullopt;
    const double mean[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
    const double grey = (mean[0] + mean[1] + mean[2]) / 3;
    if (grey <= 1) return std::nullopt;
    ChannelAffine wb;
    for (int c = 0; c < 3; ++c) {
        const double gain = grey / std::max(mean[c], 1.0);
        // Only 60 % of the gain's distance from 1 is kept, and the result is held to 0.7..1.4;
        // bias stays 0. Means 120, 100, 80 give grey 100 and gains 0.9, 1, 1.15.
        wb.gain[c] = float(std::clamp((gain - 1) * 0.6 + 1, 0.7, 1.4));
    }
    return wb;
}

std::optional<ChannelAffine> stretchFor(const Bitmap8& render8) {
    const int w = render8.width, h = render8.height;
    if (w <= 0 || h <= 0) return std::nullopt;
    const int my = h >= 10 ? h / 10 : 1, mx = w >= 10 ? w / 10 : 1;
    std::array<std::size_t, 256> hist{};
    std::size_t t = 0;
    for (int y = my; y < std::min(h, std::max(my + 1, h - my)); ++y)
        for (int x = mx; x < std::min(w, std::max(mx + 1, w - mx)); ++x, ++t)
            ++hist[std::clamp(luma1000(render8.pixel(x, y)) / 1000, 0, 255)];
    // Under 200 counted pixels the threshold is 0, so both scans stop at bins 0 and 255, the range
    // is 1 and no stretch is returned.
    const std::size_t threshold = std::size_t(0.005 * double(t));
    double low = 0, high = 1;
    std::size_t run = 0;
    for (int i = 0; i < 256; ++i) {
        run += hist[i];
        if (run >= threshold) { low = i / 255.0; break; }
    }
    run = 0;
    for (int i = 255; i >= 0; --i) {
        run += hist[i];
        if (run >= threshold) { high = i / 255.0; break; }
    }
    const double range = high - low;
    if (!(range > 0.1 && range < 0.85)) return std::nullopt;
    // The low point maps to 0. The gain is capped at 1.5, so low 0.2 and high 0.8 give gain 1.5
    // and bias −0.3, and the high point lands at 0.9 rather than 1.
    const double gain = std::min(1 / range, 1.5);
    ChannelAffine s;
    for (int c = 0; c < 3; ++c) {
        s.gain[c] = float(gain);
        s.bias[c] = float(-low * gain);
    }
    return s;
}

}  // namespace orv::engine::classic
