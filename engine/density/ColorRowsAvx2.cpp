/*
 * Runs the colour finish of a density positive on eight RGBA float pixels per step.
 * convertColorPixelsAvx2 chooses the sky or plain form of convertRows once per call. convertRows
 * reads each channel from its own 4096-entry table with a gather and hands the three vectors to
 * finish8. finish8 applies base saturation, shadow neutralising, the optional sky lift and
 * vibrance, then clamps. Only whole groups of eight are converted, and the returned count tells
 * the caller where its own loop starts.
 */
#include "engine/density/ColorRowsAvx2.h"

#include "engine/density/Constants.h"
#include "engine/density/Finish.h"
#include "imaging/simd/Avx2.h"

namespace orv::engine {

namespace {

using namespace imaging::simd;

ORV_AVX2 inline __m256 luma(__m256 r, __m256 g, __m256 b) {
    // (0.299 r + 0.587 g) + 0.114 b, as finishLuma adds them.
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), r), _mm256_mul_ps(_mm256_set1_ps(0.587f), g)),
                         _mm256_mul_ps(_mm256_set1_ps(0.114f), b));
}

// Y + (v - Y) * f
ORV_AVX2 inline __m256 toward(__m256 Y, __m256 v, __m256 f) {
    return _mm256_add_ps(Y, _mm256_mul_ps(_mm256_sub_ps(v, Y), f));
}

// trunc(clamp(v * 2730, 0, 4095)), not a number giving 0 (max returns its
// second operand when the first is NaN).
ORV_AVX2 inline __m256i tableIndex(__m256 v) {
    __m256 t = _mm256_mul_ps(v, _mm256_set1_ps(2730.0f));
    t = _mm256_max_ps(t, _mm256_setzero_ps());
    t = _mm256_min_ps(t, _mm256_set1_ps(4095.0f));
    // Truncation toward zero: v = 0.5 gives 1365 and reads entry 1365, while v = 2 gives 5460,
    // which is clamped to the last entry, 4095.
    return _mm256_cvttps_epi32(t);
}

ORV_AVX2 inline __m256 skyPow13x8(__m256 u, const float* table) {
    // Because u is clamped to 0..1, the position passed to lerpTable runs from 0 to kSkyPowSteps.
    return lerpTable(table, _mm256_mul_ps(clamp01(u), _mm256_set1_ps(float(kSkyPowSteps))));
}

// densityLabFinish on eight pixels.
template <bool Sky>
ORV_AVX2 inline void finish8(__m256& r, __m256& g, __m256& b, float vibK, float sky, const float* skyTable) {
    // Base saturation moves each channel away from the pixel's luma by densityBaseSat: with Y =
    // 0.5 and r = 0.6, r becomes 0.5 + 0.1 * 1.15 = 0.615.
    const __m256 Y = luma(r, g, b);
    const __m256 sat = _mm256_set1_ps(densityBaseSat);
    r = toward(Y, r, sat);
    g = toward(Y, g, sat);
    b = toward(Y, b, sat);
    __m256 L = luma(r, g, b);

    {
        const __m256 one = _mm256_set1_ps(1.0f);
        // Below densityShadowNeutralL the factor m = 1 - K q², with q = 1 - L / 0.30, pulls colour
        // toward L. At L = 0.15, q = 0.5 and m = 0.82; at L = 0, m = 0.28; at the threshold m
        // reaches 1, so the blend has no jump.
        const __m256 q = _mm256_sub_ps(one, _mm256_mul_ps(L, _mm256_set1_ps(1.0f / densityShadowNeutralL)));
        const __m256 m = _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(densityShadowNeutralK), q), q));
        // The ordered compare is false for a NaN luma, so such lanes keep their channels.
        const __m256 dark = _mm256_cmp_ps(L, _mm256_set1_ps(densityShadowNeutralL), _CMP_LT_OQ);
        r = _mm256_blendv_ps(r, toward(L, r, m), dark);
        g = _mm256_blendv_ps(g, toward(L, g, m), dark);
        b = _mm256_blendv_ps(b, toward(L, b, m), dark);
    }

    if constexpr (Sky) {
        const __m256 bl = _mm256_sub_ps(b, L);
        // The sky step acts only on lanes brighter than 0.27 whose blue exceeds their luma by more
        // than 0.001.
        const __m256 on = _mm256_and_ps(_mm256_cmp_ps(L, _mm256_set1_ps(0.27f), _CMP_GT_OQ),
                                        _mm256_cmp_ps(bl, _mm256_set1_ps(0.001f), _CMP_GT_OQ));
        // When no lane qualifies, the whole block is skipped; otherwise it is computed for all
        // eight lanes and blended in through `on`.
        if (!_mm256_testz_ps(on, on)) {
            // lift ramps from 0 at L = 0.27 to 1 at L = 0.47, and blue ramps from 0 to 1 as b - L
            // reaches 0.14; for example, L = 0.37 gives lift = 0.5.
            const __m256 lift = _mm256_min_ps(_mm256_div_ps(_mm256_sub_ps(L, _mm256_set1_ps(0.27f)), _mm256_set1_ps(0.2f)),
                                              _mm256_set1_ps(1.0f));
            const __m256 blue = _mm256_min_ps(_mm256_div_ps(bl, _mm256_set1_ps(0.14f)), _mm256_set1_ps(1.0f));
            const __m256 k = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(sky), lift), skyPow13x8(blue, skyTable));
            // The scale t = 1 + 0.16 k brightens the channels and L alike.
            const __m256 t = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_set1_ps(0.16f), k));
            __m256 r2 = _mm256_mul_ps(r, t), g2 = _mm256_mul_ps(g, t), b2 = _mm256_mul_ps(b, t);
            const __m256 L2 = _mm256_mul_ps(L, t);
            const __m256 u = _mm256_sub_ps(b2, L2);
            const __m256 dR = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(-0.22f), u), k);
            const __m256 dG = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.19f), u), k);
            // Where blue still exceeds luma, red drops and green rises in proportion to u·k. w is
            // the luma of that shift and is taken off all three channels, so the shift leaves luma
            // unchanged.
            const __m256 w = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), dR), _mm256_mul_ps(_mm256_set1_ps(0.587f), dG));
            const __m256 shift = _mm256_cmp_ps(u, _mm256_setzero_ps(), _CMP_GT_OQ);
            r2 = _mm256_blendv_ps(r2, _mm256_sub_ps(_mm256_add_ps(r2, dR), w), shift);
            g2 = _mm256_blendv_ps(g2, _mm256_sub_ps(_mm256_add_ps(g2, dG), w), shift);
            b2 = _mm256_blendv_ps(b2, _mm256_sub_ps(b2, w), shift);
            r = _mm256_blendv_ps(r, r2, on);
            g = _mm256_blendv_ps(g, g2, on);
            b = _mm256_blendv_ps(b, b2, on);
            // L follows the lifted pixel, so vibrance weighs its lightness after the sky step.
            L = _mm256_blendv_ps(L, L2, on);
        }
    }

    // Vibrance uses f = 1 + vibK · lw · (1 - s)^6, so pixels of low saturation get most of the
    // boost. lw ramps from 0 at L = 0.12 to 1 at L = 0.32.
    if (vibK > 0) {
        const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b);
        const __m256 mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
        // Lanes whose largest channel is at most 0.001 keep their channels, so the division by mx
        // never reaches them.
        const __m256 on = _mm256_cmp_ps(mx, _mm256_set1_ps(0.001f), _CMP_GT_OQ);
        const __m256 s = _mm256_div_ps(_mm256_sub_ps(mx, mn), mx);
        const __m256 lw = clamp01(_mm256_mul_ps(_mm256_sub_ps(L, _mm256_set1_ps(0.12f)), _mm256_set1_ps(5.0f)));
        // s exceeds 1 when the smallest channel is negative; the max then holds u at zero.
        const __m256 u = _mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), s), _mm256_setzero_ps());
        const __m256 u2 = _mm256_mul_ps(u, u);
        const __m256 u6 = _mm256_mul_ps(_mm256_mul_ps(u2, u2), u2);
        const __m256 f = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(vibK), lw), u6));
        r = _mm256_blendv_ps(r, toward(L, r, f), on);
        g = _mm256_blendv_ps(g, toward(L, g, f), on);
        b = _mm256_blendv_ps(b, toward(L, b, f), on);
    }
    r = clamp01(r);
    g = clamp01(g);
    b = clamp01(b);
}

template <bool Sky>
ORV_AVX2 int convertRows(const float* src, float* dst, int n, const ColorRowArgs& a) {
    const float* R = a.tables[0];
    const float* G = a.tables[1];
    const float* B = a.tables[2];
    const float* skyTable = skyPow13Table().data();
    const __m256 alpha = _mm256_set1_ps(1.0f);
    // whole rounds n down to a multiple of 8: n = 21 gives 16 and leaves five pixels for the
    // caller.
    const int whole = n - n % 8;
    // Each pixel is four floats, so each step of eight pixels advances 32 floats.
    for (int i = 0; i < whole; i += 8, src += 32, dst += 32) {
        const Planes8 in = loadPixels8(src);
        // A scale of 4 bytes reads float entries, and tableIndex keeps every index within 0..4095.
        __m256 r = _mm256_i32gather_ps(R, tableIndex(in.r), 4);
        __m256 g = _mm256_i32gather_ps(G, tableIndex(in.g), 4);
        __m256 b = _mm256_i32gather_ps(B, tableIndex(in.b), 4);
        finish8<Sky>(r, g, b, a.vibK, a.sky, skyTable);
        // Alpha is written as 1 whatever src held.
        storePixels8(dst, {r, g, b, alpha});
    }
    return whole;
}

}  // namespace

int convertColorPixelsAvx2(const float* src, float* dst, int n, const ColorRowArgs& args) {
    // A sky of zero, below zero or NaN picks the form without the sky step, whose branch is then
    // absent from the loop.
    return args.sky > 0 ? convertRows<true>(src, dst, n, args) : convertRows<false>(src, dst, n, args);
}

}  // namespace orv::engine
