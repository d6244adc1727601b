/*
 * Runs a ColorChain's steps over RGBA float pixels, four floats each. With AVX2,
 * ColorChain::process cuts the buffer into spans of whole eight-pixel groups, unpacks each group
 * into planes once and passes every step over them in chain order. A step uses its eight-wide form
 * where one exists; otherwise the group is repacked and goes through the step's own process.
 * Pixels after the last whole group, or all of them without AVX2, go through each step's process
 * in turn. add keeps the list short by dropping identity steps and folding consecutive affine
 * steps.
 */
#include "engine/classic/ColorChain.h"

#include <algorithm>
#include <cmath>

#include "imaging/filters/pixel_kernel_avx2.h"
#include "imaging/filters/temperature_tint.h"
#include "imaging/filters/pixel_kernel.h"

namespace orv::engine::classic {

namespace {
using imaging::filters::clamp01;  // NaN becomes 0

// SplitToning is never counted as identity, so add always keeps it.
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

// Alpha is touched only when clamping; an unclamped step passes it through.
void ChannelAffine::processOne(float* p) const {
    if (clamp) {
        p[0] = clamp01(gain[0] * p[0] + bias[0]);
        p[1] = clamp01(gain[1] * p[1] + bias[1]);
        p[2] = clamp01(gain[2] * p[2] + bias[2]);
        p[3] = clamp01(p[3]);
    } else {
        p[0] = gain[0] * p[0] + bias[0];
        p[1] = gain[1] * p[1] + bias[1];
        p[2] = gain[2] * p[2] + bias[2];
    }
}

void SplitToning::processOne(float* p) const {
    const float y = kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2];
    const float hm = clamp01(highlightMask(y));
    // The shadow mask is scaled by 1 − highlight mask, so a pixel fully in the highlights takes no
    // shadow tint.
    const float sm = clamp01(shadowMask(y)) * (1.0f - hm);
    p[0] += hm * highlightBias[0] + sm * shadowBias[0];
    p[1] += hm * highlightBias[1] + sm * shadowBias[1];
    p[2] += hm * highlightBias[2] + sm * shadowBias[2];
}

namespace {

namespace simd = imaging::simd;
using imaging::filters::ChannelTable8;

// The eight-pixel forms of the chain's own steps (see pixel_kernel_avx2.h).
struct ChannelAffine8 {
    __m256 gain[3], bias[3];
    bool clamp;

    // Gains and biases are broadcast to eight lanes once per construction; processPlanar builds
    // one per step per span. Its operator() never declines a group.
    ORV_AVX2 explicit ChannelAffine8(const ChannelAffine& f) : clamp(f.clamp) {
        for (int c = 0; c < 3; ++c) {
            gain[c] = _mm256_set1_ps(f.gain[c]);
            bias[c] = _mm256_set1_ps(f.bias[c]);
        }
    }

    ORV_AVX2 bool operator()(simd::Planes8& v) const {
        v.r = _mm256_add_ps(_mm256_mul_ps(gain[0], v.r), bias[0]);
        v.g = _mm256_add_ps(_mm256_mul_ps(gain[1], v.g), bias[1]);
        v.b = _mm256_add_ps(_mm256_mul_ps(gain[2], v.b), bias[2]);
        if (clamp) {
            v.r = simd::clamp01(v.r);
            v.g = simd::clamp01(v.g);
            v.b = simd::clamp01(v.b);
            v.a = simd::clamp01(v.a);
        }
        return true;
    }
};

// Both masks must be tables (not the identity).
struct SplitToning8 {
    ChannelTable8 shadow, highlight;
    // Held by reference, so a SplitToning8 must not outlive the step it was built from; here it
    // only lives as a temporary for one eachGroup or rowsOf8 call.
    const SplitToning& s;

    ORV_AVX2 explicit SplitToning8(const SplitToning& toning)
        : shadow(toning.shadowMask), highlight(toning.highlightMask), s(toning) {}

    ORV_AVX2 bool operator()(simd::Planes8& v) const {
        static constexpr float luma[3] = {SplitToning::kLumaR, SplitToning::kLumaG, SplitToning::kLumaB};
        const __m256 y = simd::matrixRow(luma, v.r, v.g, v.b);
        // Unless every lane passes the reaches test of both tables, the whole group is declined
        // and eachGroup runs SplitToning::process on it.
        if (!simd::allLanes(_mm256_and_ps(shadow.reaches(y), highlight.reaches(y)))) return false;
        const __m256 hm = simd::clamp01(highlight(y));
        const __m256 sm = _mm256_mul_ps(simd::clamp01(shadow(y)), _mm256_sub_ps(_mm256_set1_ps(1.0f), hm));
        v.r = tinted(v.r, hm, s.highlightBias[0], sm, s.shadowBias[0]);
        v.g = tinted(v.g, hm, s.highlightBias[1], sm, s.shadowBias[1]);
        v.b = tinted(v.b, hm, s.highlightBias[2], sm, s.shadowBias[2]);
        return true;
    }

private:
    // c + (hm × hb + sm × sb)
    ORV_AVX2 static __m256 tinted(__m256 c, __m256 hm, float hb, __m256 sm, float sb) {
        return _mm256_add_ps(c, _mm256_add_ps(_mm256_mul_ps(hm, _mm256_set1_ps(hb)), _mm256_mul_ps(sm, _mm256_set1_ps(sb))));
    }
};

// A step with no eight-pixel form: every eight go through its one-pixel form.
struct NoWideForm {
    bool operator()(simd::Planes8&) const { return false; }
};

// A SplitToning with an identity mask takes the one-pixel path in both SplitToning::process and
// processPlanar.
bool hasMasks(const SplitToning& s) { return !s.shadowMask.isIdentity() && !s.highlightMask.isIdentity(); }

// `op` on every group of eight pixels held as planes; a group it declines
// goes through the step's own process on its eight pixels.
template <class Op>
ORV_AVX2 void eachGroup(simd::Planes8* v, int groups, const Op& op, const ChainStep& step) {
    for (int g = 0; g < groups; ++g) {
        if (op(v[g])) continue;
        // Thirty-two floats are the eight RGBA pixels of one group, repacked so the step's own
        // process can run on them and then loaded back as planes.
        alignas(32) float px[32];
        simd::storePixels8(px, v[g]);
        std::visit([&](const auto& f) { f.process(px, 8); }, step);
        v[g] = simd::loadPixels8(px);
    }
}

// Up to a span of pixels, whole groups of eight, through every step while
// they stay as planes in registers and L1: one unpacking and one packing
// per pixel for the whole chain.
ORV_AVX2 void processPlanar(const std::vector<ChainStep>& steps, float* rgba, int groups) {
    // Room for a full span of groups; the caller never passes more than kSpanPixels / 8, and group
    // g starts 32 floats further into rgba.
    simd::Planes8 v[imaging::filters::kSpanPixels / 8];
    for (int g = 0; g < groups; ++g) v[g] = simd::loadPixels8(rgba + 32 * g);
    // Steps run in chain order, each over every group of the span before the next step starts.
    for (const ChainStep& s : steps) {
        using namespace imaging::filters;
        if (const auto* f = std::get_if<ChannelAffine>(&s)) eachGroup(v, groups, ChannelAffine8(*f), s);
        else if (const auto* t = std::get_if<PerChannelTables>(&s)) eachGroup(v, groups, Tables8(t->r, t->g, t->b), s);
        else if (const auto* c = std::get_if<ChannelTable>(&s)) eachGroup(v, groups, Tables8(*c, *c, *c), s);
        else if (const auto* cc = std::get_if<ColorControls>(&s)) eachGroup(v, groups, ColorControls8(*cc), s);
        else if (const auto* m = std::get_if<LinearLightMatrix>(&s))
            eachGroup(v, groups, LinearLight8(srgbDecodeTable(), srgbEncodeTable(), m->floats(), false), s);
        else if (const auto* st = std::get_if<SplitToning>(&s); st && hasMasks(*st)) eachGroup(v, groups, SplitToning8(*st), s);
        else eachGroup(v, groups, NoWideForm{}, s);
    }
    for (int g = 0; g < groups; ++g) simd::storePixels8(rgba + 32 * g, v[g]);
}

}  // namespace

void ChannelAffine::process(float* rgba, int n) const {
    // Pixels from rowsOf8's returned count onward, and all pixels without AVX2, go through
    // processOne.
    const int done = simd::haveAvx2() ? imaging::filters::rowsOf8(rgba, n, ChannelAffine8(*this), [&](float* p) { processOne(p); }) : 0;
    for (int i = done; i < n; ++i) processOne(rgba + 4 * i);
}

void SplitToning::process(float* rgba, int n) const {
    const bool wide = simd::haveAvx2() && hasMasks(*this);
    const int done = wide ? imaging::filters::rowsOf8(rgba, n, SplitToning8(*this), [&](float* p) { processOne(p); }) : 0;
    for (int i = done; i < n; ++i) processOne(rgba + 4 * i);
}

void ColorChain::add(ChainStep step) {
    if (isIdentityStep(step)) return;
    // Two plain affine steps in a row are one.
    if (!steps_.empty()) {
        auto* prev = std::get_if<ChannelAffine>(&steps_.back());
        const auto* next = std::get_if<ChannelAffine>(&step);
        // Only an unclamped previous step can absorb the next, since a clamp would sit between
        // them. Composing gives gain gn × gp and bias gn × bp + bn: gain 2, bias −1 followed by
        // gain 0.5, bias 0.25 fold into gain 1, bias −0.25. The merged step takes the next step's
        // clamp, which comes last.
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
    // Whole groups of eight a span at a time; the last few pixels step by step.
    constexpr int kSpan = imaging::filters::kSpanPixels;
    // With n = 13 and AVX2, whole is 8 and the last 5 pixels go through each step's process in
    // chain order; without AVX2 all 13 do.
    const int whole = simd::haveAvx2() ? n - n % 8 : 0;
    for (int at = 0; at < whole; at += kSpan)
        processPlanar(steps_, rgba + 4 * std::size_t(at), std::min(kSpan, whole - at) / 8);
    if (whole == n) return;
    for (const auto& s : steps_) std::visit([&](const auto& f) { f.process(rgba + 4 * std::size_t(whole), n - whole); }, s);
}

imaging::Image ColorChain::apply(const imaging::Image& src) const { return imaging::filters::applied(src, *this); }

}  // namespace orv::engine::classic
