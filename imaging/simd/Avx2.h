#pragma once
// Helpers for the few pixel loops that have an eight-wide AVX2 form beside
// their one-pixel form (table lookups read eight lanes' samples there, which
// the compiler cannot produce for the baseline processor). Functions marked ORV_AVX2 may
// run only after haveAvx2() said yes; everything else stays baseline code.
// The eight-wide forms repeat the one-pixel arithmetic operation for
// operation (no fused multiply-add), so both give the same numbers.
#include <immintrin.h>

#include <cstdint>

#define ORV_AVX2 __attribute__((target("avx2")))
#define ORV_AVX2_F16C __attribute__((target("avx2,f16c")))

// A function built for AVX2 beside the baseline, picked when the program
// loads (same code, twice the lanes). Not under ThreadSanitizer, whose
// runtime is not up yet when the loader picks.
#ifdef ORV_NO_TARGET_CLONES
#define ORV_AVX2_CLONES
#else
#define ORV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace orv::imaging::simd {

// True when this processor runs AVX2 (and the half-float conversions, F16C).
bool haveAvx2();
bool haveAvx2F16c();

// The low (high) 64-bit halves of each 128-bit lane of x and y, side by side.
ORV_AVX2 inline __m256 lowHalves(__m256 x, __m256 y) {
    return _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(x), _mm256_castps_pd(y)));
}
ORV_AVX2 inline __m256 highHalves(__m256 x, __m256 y) {
    return _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(x), _mm256_castps_pd(y)));
}

// Eight RGBA pixels as four planes. The lanes come out in the order
// 0 2 4 6 1 3 5 7: work on them lane by lane and store with storePixels8,
// which undoes the order.
struct Planes8 {
    __m256 r, g, b, a;
};

ORV_AVX2 inline Planes8 loadPixels8(const float* p) {
    const __m256 p0 = _mm256_loadu_ps(p), p1 = _mm256_loadu_ps(p + 8);
    const __m256 p2 = _mm256_loadu_ps(p + 16), p3 = _mm256_loadu_ps(p + 24);
    const __m256 t0 = _mm256_unpacklo_ps(p0, p1), t1 = _mm256_unpackhi_ps(p0, p1);
    const __m256 t2 = _mm256_unpacklo_ps(p2, p3), t3 = _mm256_unpackhi_ps(p2, p3);
    return {lowHalves(t0, t2), highHalves(t0, t2), lowHalves(t1, t3), highHalves(t1, t3)};
}

ORV_AVX2 inline void storePixels8(float* p, const Planes8& v) {
    const __m256 rgLo = _mm256_unpacklo_ps(v.r, v.g), rgHi = _mm256_unpackhi_ps(v.r, v.g);
    const __m256 baLo = _mm256_unpacklo_ps(v.b, v.a), baHi = _mm256_unpackhi_ps(v.b, v.a);
    _mm256_storeu_ps(p, lowHalves(rgLo, baLo));
    _mm256_storeu_ps(p + 8, highHalves(rgLo, baLo));
    _mm256_storeu_ps(p + 16, lowHalves(rgHi, baHi));
    _mm256_storeu_ps(p + 24, highHalves(rgHi, baHi));
}

// t[i] + (x - i) * (t[i + 1] - t[i]) for each lane.
ORV_AVX2 inline __m256 lerpAt(const float* t, __m256 x, __m256i i) {
    // Each lane's two samples are one 64-bit load: eight plain loads beat
    // two gathers of eight here. Lanes 0 1 | 2 3 | 4 5 | 6 7 land in the
    // halves of four registers laid out so that one shuffle per result puts
    // every lane in place.
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
    // Unaligned 64-bit loads: a float table is only four-byte aligned.
    auto pairs = [t](std::int32_t j, std::int32_t k) {
        return _mm_castsi128_pd(_mm_unpacklo_epi64(_mm_loadu_si64(t + j), _mm_loadu_si64(t + k)));
    };
    const __m128d p01 = pairs(at[0], at[1]);
    const __m128d p23 = pairs(at[2], at[3]);
    const __m128d p45 = pairs(at[4], at[5]);
    const __m128d p67 = pairs(at[6], at[7]);
    const __m256 lo = _mm256_castpd_ps(_mm256_set_m128d(p45, p01));  // a0 b0 a1 b1 | a4 b4 a5 b5
    const __m256 hi = _mm256_castpd_ps(_mm256_set_m128d(p67, p23));  // a2 b2 a3 b3 | a6 b6 a7 b7
    const __m256 a = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 b = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(i)), _mm256_sub_ps(b, a)));
}

// The table interpolated at i = trunc(x), x >= 0 and in range.
ORV_AVX2 inline __m256 lerpTable(const float* t, __m256 x) { return lerpAt(t, x, _mm256_cvttps_epi32(x)); }

// The same with i = min(trunc(x), lastCell).
ORV_AVX2 inline __m256 lerpTableCapped(const float* t, __m256 x, int lastCell) {
    return lerpAt(t, x, _mm256_min_epi32(_mm256_cvttps_epi32(x), _mm256_set1_epi32(lastCell)));
}

ORV_AVX2 inline __m256 clamp01(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// (m0 r + m1 g) + m2 b: one row of a 3x3 matrix, added as the one-pixel
// forms add it.
ORV_AVX2 inline __m256 matrixRow(const float* m, __m256 r, __m256 g, __m256 b) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(m[0]), r), _mm256_mul_ps(_mm256_set1_ps(m[1]), g)),
                         _mm256_mul_ps(_mm256_set1_ps(m[2]), b));
}

// The three rows of a 3x3 matrix over eight pixels' planes, each as
// matrixRow adds it.
ORV_AVX2 inline void matrix8(const float* m, __m256& r, __m256& g, __m256& b) {
    const __m256 x = matrixRow(m, r, g, b), y = matrixRow(m + 3, r, g, b), z = matrixRow(m + 6, r, g, b);
    r = x;
    g = y;
    b = z;
}

// True when every lane of `mask` is set.
ORV_AVX2 inline bool allLanes(__m256 mask) { return _mm256_movemask_ps(mask) == 0xff; }

}  // namespace orv::imaging::simd
