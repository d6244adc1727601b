#include "engine/classic/ColorChain.h"

#include <cmath>

#include "imaging/filters/channel_table_avx2.h"
#include "imaging/filters/pixel_kernel.h"

namespace orv::engine::classic {

namespace {
using imaging::filters::clamp01;  // NaN becomes 0

bool isIdentityStep(const ChainStep& s) {
    return std::visit(
        [](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, imaging::filters::ColorControls>) return f.isNeutral();
            else if constexpr (std::is_same_v<T, SplitToning>) return false;
            else return f.isIdentity();
        },
        s);
}
}  // namespace

namespace {

// Two pixels a vector, with the one-pixel arithmetic (a multiply, then an
// add); returns how many it did.
ORV_AVX2 int channelAffineAvx2(const ChannelAffine& f, float* rgba, int n) {
    const __m256 gain = _mm256_setr_ps(f.gain[0], f.gain[1], f.gain[2], 1, f.gain[0], f.gain[1], f.gain[2], 1);
    const __m256 bias = _mm256_setr_ps(f.bias[0], f.bias[1], f.bias[2], 0, f.bias[0], f.bias[1], f.bias[2], 0);
    const int whole = n - n % 2;
    for (int i = 0; i < whole; i += 2) {
        float* p = rgba + 4 * i;
        const __m256 x = _mm256_loadu_ps(p);
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(gain, x), bias);
        // Clamped, alpha too (1 × a + 0 clamps as a does); else alpha as it was.
        _mm256_storeu_ps(p, f.clamp ? imaging::simd::clamp01(y) : _mm256_blend_ps(y, x, 0x88));
    }
    return whole;
}

}  // namespace

void ChannelAffine::process(float* rgba, int n) const {
    static const bool avx2 = imaging::simd::haveAvx2();
    const int done = avx2 ? channelAffineAvx2(*this, rgba, n) : 0;
    rgba += 4 * done;
    n -= done;
    const float g0 = gain[0], g1 = gain[1], g2 = gain[2], b0 = bias[0], b1 = bias[1], b2 = bias[2];
    if (clamp) {
        for (int i = 0; i < n; ++i) {
            float* p = rgba + 4 * i;
            p[0] = clamp01(g0 * p[0] + b0);
            p[1] = clamp01(g1 * p[1] + b1);
            p[2] = clamp01(g2 * p[2] + b2);
            p[3] = clamp01(p[3]);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            float* p = rgba + 4 * i;
            p[0] = g0 * p[0] + b0;
            p[1] = g1 * p[1] + b1;
            p[2] = g2 * p[2] + b2;
        }
    }
}

void SplitToning::processOne(float* p) const {
    const float y = kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2];
    const float hm = clamp01(highlightMask(y));
    const float sm = clamp01(shadowMask(y)) * (1.0f - hm);
    p[0] += hm * highlightBias[0] + sm * shadowBias[0];
    p[1] += hm * highlightBias[1] + sm * shadowBias[1];
    p[2] += hm * highlightBias[2] + sm * shadowBias[2];
}

namespace {

// c + (hm × hb + sm × sb)
ORV_AVX2 inline __m256 tinted(__m256 c, __m256 hm, float hb, __m256 sm, float sb) {
    return _mm256_add_ps(c, _mm256_add_ps(_mm256_mul_ps(hm, _mm256_set1_ps(hb)), _mm256_mul_ps(sm, _mm256_set1_ps(sb))));
}

// Eight pixels at a time, operation for operation as processOne; returns how
// many it did. Eight with a luminance a mask does not reach go one by one.
ORV_AVX2 int splitToningAvx2(const SplitToning& s, float* rgba, int n) {
    const imaging::filters::ChannelTable8 shadow(s.shadowMask), highlight(s.highlightMask);
    const float luma[3] = {SplitToning::kLumaR, SplitToning::kLumaG, SplitToning::kLumaB};
    const __m256 one = _mm256_set1_ps(1.0f);
    const int whole = n - n % 8;
    for (int i = 0; i < whole; i += 8) {
        float* p = rgba + 4 * i;
        imaging::simd::Planes8 v = imaging::simd::loadPixels8(p);
        const __m256 y = imaging::simd::matrixRow(luma, v.r, v.g, v.b);
        if (!imaging::simd::allLanes(_mm256_and_ps(shadow.reaches(y), highlight.reaches(y)))) {
            for (int k = 0; k < 8; ++k) s.processOne(p + 4 * k);
            continue;
        }
        const __m256 hm = imaging::simd::clamp01(highlight(y));
        const __m256 sm = _mm256_mul_ps(imaging::simd::clamp01(shadow(y)), _mm256_sub_ps(one, hm));
        v.r = tinted(v.r, hm, s.highlightBias[0], sm, s.shadowBias[0]);
        v.g = tinted(v.g, hm, s.highlightBias[1], sm, s.shadowBias[1]);
        v.b = tinted(v.b, hm, s.highlightBias[2], sm, s.shadowBias[2]);
        imaging::simd::storePixels8(p, v);
    }
    return whole;
}

}  // namespace

void SplitToning::process(float* rgba, int n) const {
    static const bool avx2 = imaging::simd::haveAvx2();
    const bool wide = avx2 && !shadowMask.isIdentity() && !highlightMask.isIdentity();
    for (int i = wide ? splitToningAvx2(*this, rgba, n) : 0; i < n; ++i) processOne(rgba + 4 * i);
}

void ColorChain::add(ChainStep step) {
    if (isIdentityStep(step)) return;
    // Two plain affine steps in a row are one.
    if (!steps_.empty()) {
        auto* prev = std::get_if<ChannelAffine>(&steps_.back());
        const auto* next = std::get_if<ChannelAffine>(&step);
        if (prev && next && !prev->clamp) {
            for (int c = 0; c < 3; ++c) {
                prev->bias[c] = next->gain[c] * prev->bias[c] + next->bias[c];
                prev->gain[c] *= next->gain[c];
            }
            prev->clamp = next->clamp;
            return;
        }
    }
    steps_.push_back(std::move(step));
}

void ColorChain::process(float* rgba, int n) const {
    for (const auto& s : steps_) std::visit([&](const auto& f) { f.process(rgba, n); }, s);
}

imaging::Image ColorChain::apply(const imaging::Image& src) const { return imaging::filters::applied(src, *this); }

}  // namespace orv::engine::classic
