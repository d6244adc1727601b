#include "tether/LiveFrames.h"

#include <algorithm>
#include <cmath>

#include "adjust/Pipeline.h"
#include "imaging/Parallel.h"
#include "imaging/Render.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/resample/Resample.h"
#include "imaging/simd/Avx2.h"
#include "platform/json.h"

namespace orv::tether {

namespace {

// 8-bit values of a byte frame as floats 0..1 (what the area reduction takes).
imaging::Image floatsOf(const LiveFrame& f) {
    imaging::Image img(f.width, f.height);
    imaging::forEachRowBand(f.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* src = f.rgba.data() + std::size_t(y) * f.width * 4;
            float* dst = img.row(y);
            for (int i = 0; i < f.width * 4; ++i) dst[i] = float(src[i]) * (1.0f / 255.0f);
        }
    });
    return img;
}

// Eight values trimmed and held to 0…1 (written back), as rounded codes.
ORV_AVX2 inline __m256i trimHeld8(float* q, __m256 slope, __m256 off) {
    __m256 v = _mm256_add_ps(off, _mm256_mul_ps(slope, _mm256_loadu_ps(q)));
    v = _mm256_max_ps(v, _mm256_setzero_ps());  // a NaN gives the second operand: 0
    v = _mm256_min_ps(v, _mm256_set1_ps(1.0f));
    _mm256_storeu_ps(q, v);
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// The trim, the hold to 0…1 and the rounding of the row's first values,
// sixteen floats (four pixels) at a time, with the one-value loop's own
// arithmetic (no fused multiply-add, truncation of v × 255 + 0.5): the same
// bytes. Returns how many values it did; the caller does the rest.
ORV_AVX2 int trimRowAvx2(float* p, std::uint8_t* out, int n, const float slope[4], const float off[4]) {
    const __m256 s = _mm256_setr_ps(slope[0], slope[1], slope[2], slope[3], slope[0], slope[1], slope[2], slope[3]);
    const __m256 o = _mm256_setr_ps(off[0], off[1], off[2], off[3], off[0], off[1], off[2], off[3]);
    // packus works within 128-bit lanes: this puts the four byte groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = trimHeld8(p + i, s, o), b = trimHeld8(p + i + 8, s, o);
        const __m256i words = _mm256_packus_epi32(a, b);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    }
    return i;
}

}  // namespace

bool lvEscenaVacia(const imaging::Image& linear) {
    if (linear.empty() || linear.width() <= 8 || linear.height() <= 8) return false;
    const double s = std::min(double(kEmptyTableSide) / std::max(linear.width(), linear.height()), 1.0);
    const int w = std::max(1, int(std::floor(linear.width() * s)));
    const int h = std::max(1, int(std::floor(linear.height() * s)));
    // One pixel off every side: the reduction's edge pixels mix in what
    // lies beyond the picture.
    if (w - 2 <= 4 || h - 2 <= 4) return false;
    imaging::Image small = imaging::areaReduce(linear, w, h).view({1, 1, w - 2, h - 2}).clone();
    imaging::convertColor(small, imaging::ColorSpace::DisplayP3, imaging::Encoding::Linear, imaging::ColorSpace::SRGB,
                          imaging::Encoding::Encoded);
    const std::vector<std::uint8_t> bytes = imaging::renderBytes8(small, 3);
    double sum = 0, sum2 = 0;
    const std::size_t n = bytes.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        const double l = (0.2126 * bytes[3 * i] + 0.7152 * bytes[3 * i + 1] + 0.0722 * bytes[3 * i + 2]) / 255.0;
        sum += l;
        sum2 += l * l;
    }
    const double mean = sum / double(n);
    const double variance = std::max(sum2 / double(n) - mean * mean, 0.0);
    return std::sqrt(variance) < kEmptyTableDeviation && mean > kEmptyTableMean;
}

std::optional<LiveFrame> liveFrameFromDeveloped(imaging::Image developed, const std::optional<LiveTrim>& trim) {
    if (developed.empty()) return std::nullopt;
    return liveFrameFromSrgb(adjust::applyAdjustmentsInto(imaging::ColorSpace::SRGB, std::move(developed), {}, true),
                             trim);
}

std::optional<LiveFrame> liveFrameFromSrgb(imaging::Image srgb, const std::optional<LiveTrim>& trim) {
    if (srgb.empty()) return std::nullopt;
    return liveFrameFromRows(srgb.width(), srgb.height(), trim, [&](const adjust::RowFn& row) {
        if (!srgb.ownsPixelsAlone()) srgb = srgb.clone();
        imaging::forEachRowBand(srgb.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) row(srgb.row(y), srgb.width(), y, srgb.height());
        });
        return srgb;
    });
}

std::optional<LiveFrame> liveFrameFromRows(int width, int height, const std::optional<LiveTrim>& trim,
                                           const std::function<imaging::Image(const adjust::RowFn&)>& make) {
    if (width <= 0 || height <= 0) return std::nullopt;
    LiveFrame f{width, height, {}};
    f.rgba.resize(std::size_t(width) * height * 4);
    // Trimmed, held to 0…1 and rounded (alpha keeps slope 1 and offset 0);
    // the values stay for the reduction the motion measure takes, so it
    // sees what the bytes hold.
    const LiveTrim t = trim.value_or(LiveTrim{{{1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}}});
    const std::array<float, 4> slope{t[0].first, t[1].first, t[2].first, 1.0f};
    const std::array<float, 4> off{t[0].second, t[1].second, t[2].second, 0.0f};
    const bool wide = imaging::simd::haveAvx2();
    std::uint8_t* bytes = f.rgba.data();
    const adjust::RowFn row = [=](float* p, int w, int y, int) {
        // A row of a picture of another size has no place in the bytes (no
        // frame comes of it; see below).
        if (w != width || y < 0 || y >= height) return;
        const int n = w * 4;
        std::uint8_t* out = bytes + std::size_t(y) * std::size_t(n);
        for (int i = wide ? trimRowAvx2(p, out, n, slope.data(), off.data()) : 0; i < n; i += 4)
            for (int c = 0; c < 4; ++c) {
                float v = off[c] + slope[c] * p[i + c];
                v = v > 0.0f ? v : 0.0f;  // NaN gives 0, as the renders do
                v = v < 1.0f ? v : 1.0f;
                p[i + c] = v;
                out[i + c] = std::uint8_t(v * 255.0f + 0.5f);
            }
    };
    const imaging::Image values = make(row);
    if (values.width() != width || values.height() != height) return std::nullopt;
    // The float values are at hand: the motion measure need not widen the bytes again.
    f.small = motionReduction(values);
    return f;
}

imaging::Image motionReduction(const imaging::Image& values) {
    if (values.empty()) return {};
    const double s = double(kMotionWidth) / std::max(values.width(), 1);
    const int w = int(std::floor(values.width() * s)), h = int(std::floor(values.height() * s));
    if (w < 4 || h < 4) return {};
    return imaging::areaReduce(values, w, h);
}

double lvMeanDiff(const LiveFrame& a, const LiveFrame& b) {
    if (!a.sameSize(b) || a.rgba.empty()) return 1.0;
    const imaging::Image ra = a.small.empty() ? motionReduction(floatsOf(a)) : a.small;
    const imaging::Image rb = b.small.empty() ? motionReduction(floatsOf(b)) : b.small;
    if (ra.empty() || rb.empty() || ra.width() != rb.width() || ra.height() != rb.height()) return 1.0;
    const int w = ra.width(), h = ra.height();
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const float* p = ra.row(y);
        const float* q = rb.row(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) sum += std::fabs(double(p[4 * x + c]) - double(q[4 * x + c]));
    }
    return sum / (3.0 * w * h);
}

LiveFrame blendFrames(const LiveFrame& a, const LiveFrame& b) {
    LiveFrame out{b.width, b.height, std::vector<std::uint8_t>(b.rgba.size()), {}};
    if (a.rgba.size() != b.rgba.size()) return b;
    const std::size_t rowBytes = std::size_t(b.width) * 4;
    imaging::forEachRowBand(b.height, [&](int y0, int y1) {
        const std::size_t i0 = y0 * rowBytes, i1 = y1 * rowBytes;
        const std::uint8_t* pa = a.rgba.data();
        const std::uint8_t* pb = b.rgba.data();
        std::uint8_t* po = out.rgba.data();
        for (std::size_t i = i0; i < i1; ++i) po[i] = std::uint8_t((unsigned(pa[i]) + pb[i] + 1) >> 1);
    });
    if (!a.small.empty() && !b.small.empty() && a.small.width() == b.small.width() &&
        a.small.height() == b.small.height()) {
        out.small = imaging::Image(b.small.width(), b.small.height());
        for (int y = 0; y < out.small.height(); ++y)
            for (int x = 0; x < out.small.width() * 4; ++x)
                out.small.row(y)[x] = 0.5f * (a.small.row(y)[x] + b.small.row(y)[x]);
    }
    return out;
}

std::string liveSettingsKey(const adjust::EditParams& edits, const engine::DensityConvParams& conv, bool trimmed,
                            bool mono) {
    std::string key;
    for (const auto& [name, value] : edits) {  // a std::map: sorted by name
        if (!key.empty()) key += ',';
        key += name + "=" + json::decimalText(value);
    }
    key += "|" + conv.exactKey();
    key += trimmed ? "|true" : "|false";
    key += mono ? "|true" : "|false";
    return key;
}

}  // namespace orv::tether
