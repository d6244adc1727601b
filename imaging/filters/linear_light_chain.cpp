/*
 * Runs the curve, the decoding, the matrices and the encoding on float RGBA pixels. With AVX2,
 * process sends groups of eight through Chain8, and rowsOf8 runs pixel on any eight that a table
 * cannot reach. The last n % 8 pixels always go through pixel. Both paths read the same in_,
 * stages and clampAlpha_, so they agree.
 */
#include "imaging/filters/linear_light_chain.h"

#include "imaging/filters/pixel_kernel.h"
#include "imaging/filters/pixel_kernel_avx2.h"
#include "imaging/filters/temperature_tint.h"

namespace orv::imaging::filters {

namespace {

using Stage = LinearLightChain::Stage;

// The chain on eight pixels; false (nothing written) when a value lies
// beyond a table's reach, for the one-pixel form to take.
struct Chain8 {
    ChannelTable8 in, enc;
    const Stage* stages;
    int count;
    bool clampAlpha;

    ORV_AVX2 bool operator()(simd::Planes8& v) const {
        // Every lane of red, green and blue must lie within the decoding table's range before any
        // lane is read; otherwise nothing is written and all eight go to the one-pixel form.
        if (!simd::allLanes(_mm256_and_ps(_mm256_and_ps(in.reaches(v.r), in.reaches(v.g)), in.reaches(v.b))))
            return false;
        __m256 r = in(v.r), g = in(v.g), b = in(v.b);
        for (int s = 0; s < count; ++s) {
            simd::matrix8(stages[s].m.data(), r, g, b);
            if (stages[s].clamp) {
                r = simd::clamp01(r);
                g = simd::clamp01(g);
                b = simd::clamp01(b);
            }
        }
        // Unclamped stages can leave linear values beyond the encoding table's range, so the lanes
        // are checked again before anything is stored.
        if (!simd::allLanes(_mm256_and_ps(_mm256_and_ps(enc.reaches(r), enc.reaches(g)), enc.reaches(b))))
            return false;
        v.r = enc(r);
        v.g = enc(g);
        v.b = enc(b);
        if (clampAlpha) v.a = simd::clamp01(v.a);
        return true;
    }
};

ORV_AVX2 int chainAvx2(const ChannelTable& in, const std::vector<Stage>& stages, bool clampAlpha, float* rgba, int n,
                       const std::function<void(float*)>& one) {
    const Chain8 op{ChannelTable8(in), ChannelTable8(srgbEncodeTable()), stages.data(), int(stages.size()), clampAlpha};
    return rowsOf8(rgba, n, op, one);
}

}  // namespace

LinearLightChain::LinearLightChain(std::function<float(float)> curve, std::vector<Stage> stages)
    : in_(curve ? ChannelTable([curve = std::move(curve)](float v) { return srgbDecodeTable()(curve(v)); })
                : srgbDecodeTable()),
      stages_(std::move(stages)) {
    // Alpha is held to 0..1 when at least one stage clamps.
    for (const Stage& s : stages_) clampAlpha_ = clampAlpha_ || s.clamp;
}

void LinearLightChain::pixel(float* p) const {
    float r = in_(p[0]), g = in_(p[1]), b = in_(p[2]);
    for (const Stage& s : stages_) {
        const float* m = s.m.data();
        const float x = m[0] * r + m[1] * g + m[2] * b;
        const float y = m[3] * r + m[4] * g + m[5] * b;
        const float z = m[6] * r + m[7] * g + m[8] * b;
        r = s.clamp ? clamp01(x) : x;
        g = s.clamp ? clamp01(y) : y;
        b = s.clamp ? clamp01(z) : z;
    }
    const ChannelTable& enc = srgbEncodeTable();
    p[0] = enc(r);
    p[1] = enc(g);
    p[2] = enc(b);
    if (clampAlpha_) p[3] = clamp01(p[3]);
}

void LinearLightChain::process(float* rgba, int n) const {
    int i = 0;
    if (simd::haveAvx2()) i = chainAvx2(in_, stages_, clampAlpha_, rgba, n, [this](float* p) { pixel(p); });
    for (; i < n; ++i) pixel(rgba + 4 * i);
}

}  // namespace orv::imaging::filters
