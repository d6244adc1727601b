/*
 * Finds where each colour channel of a picture sits, as its 20th and 80th percentiles on 8-bit
 * sRGB, and turns two such measures into a per-channel slope and offset. chanPercentiles measures
 * both the live rendering and the target picture; trimFromPercentiles then maps the first onto the
 * second.
 */
#include "tether/LiveTrim.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/Render.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/resample/Resample.h"

namespace orv::tether {

std::optional<ChannelPercentiles> chanPercentiles(const imaging::Image& encoded) {
    if (encoded.empty() || encoded.width() <= 8 || encoded.height() <= 8) return std::nullopt;
    imaging::Image img = encoded;
    const double s = double(kPercentileSide) / std::max(img.width(), img.height());
    // Only pictures larger than 220 px on the long side are reduced; smaller ones are measured at
    // their own size.
    if (s < 1) {
        const auto size = imaging::fitWithin(img.width(), img.height(), kPercentileSide);
        img = imaging::areaReduce(img, size.width, size.height);
    }
    const int w = img.width() - 2, h = img.height() - 2;
    if (w <= 8 || h <= 8) return std::nullopt;
    imaging::Image inner = img.view({1, 1, w, h}).clone();
    imaging::convertColor(inner, imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded, imaging::ColorSpace::SRGB,
                          imaging::Encoding::Encoded);
    const std::vector<std::uint8_t> bytes = imaging::renderBytes8(inner, 3);
    const std::size_t count = bytes.size() / 3;
    ChannelPercentiles out{};
    std::vector<std::uint8_t> channel(count);
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < count; ++i) channel[i] = bytes[3 * i + c];
        std::sort(channel.begin(), channel.end());
        const std::size_t lo = std::size_t(std::floor(double(count) * 0.2));
        // With more than 8 px a side left, count is at least 81. For 100 values, lo is index 20
        // and hi is index 80.
        const std::size_t hi = std::min(count - 1, std::size_t(std::floor(double(count) * 0.8)));
        out[c] = {channel[lo] / 255.0f, channel[hi] / 255.0f};
    }
    return out;
}

LiveTrim trimFromPercentiles(const ChannelPercentiles& live, const ChannelPercentiles& target) {
    LiveTrim t{};
    for (int c = 0; c < 3; ++c) {
        // Example: live 0.40…0.40 and target 0.30…0.50 give spread 0.02 and slope 10, held to
        // 1.35. The offset is 0.30 − 0.54 = −0.24, held to −0.18.
        const float spread = std::max(live[c][1] - live[c][0], float(kMinLiveSpread));
        const float slope = std::clamp((target[c][1] - target[c][0]) / spread, kSlopeMin, kSlopeMax);
        const float off = std::clamp(target[c][0] - live[c][0] * slope, -kOffsetLimit, kOffsetLimit);
        t[c] = {slope, off};
    }
    return t;
}

}  // namespace orv::tether
