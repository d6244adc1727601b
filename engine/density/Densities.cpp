#include "engine/density/Densities.h"

#include <algorithm>
#include <cmath>

#include "engine/density/Constants.h"
#include "imaging/simd/Avx2.h"

// The four-wide natural logarithm of the C library's vector maths (libmvec):
// within a few units of the last place of a double, which the float result
// rounds away. Declared for AVX2, as it is built, so that every compiler
// passes its argument in a ymm register.
extern "C" ORV_AVX2 __m256d _ZGVdN4v_log(__m256d);

namespace orv::engine {

namespace {

// The natural logarithm, scaled: two thirds of the time of log10, and apart
// from the last bits of the double, which the float drops, the same.
constexpr double kLog10e = 0.43429448190325182765;

ORV_AVX2 int densitiesOfRowAvx2(const float* rgba, int n, const std::array<float, 3>& base,
                                const std::array<float*, 3>& d) {
    const __m256d eps = _mm256_set1_pd(double(densityEps)), one = _mm256_set1_pd(1.0);
    const __m256d log10e = _mm256_set1_pd(kLog10e);
    const int whole = n - n % 4;
    for (int c = 0; c < 3; ++c) {
        const __m256d bf = _mm256_set1_pd(double(std::max(base[std::size_t(c)], densityEps)));
        float* out = d[std::size_t(c)];
        for (int i = 0; i < whole; i += 4) {
            const float* p = rgba + 4 * i + c;
            const __m256d t = _mm256_cvtps_pd(_mm_setr_ps(p[0], p[4], p[8], p[12]));
            // Not above eps, or not a number: eps.
            const __m256d tt = _mm256_blendv_pd(eps, t, _mm256_cmp_pd(t, eps, _CMP_GT_OQ));
            const __m256d ratio = _mm256_max_pd(_mm256_div_pd(bf, tt), one);
            _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(_ZGVdN4v_log(ratio), log10e)));
        }
    }
    return whole;
}

}  // namespace

float densityOf(float transmission, float base) {
    const double bf = std::max(base, densityEps);
    const double t = transmission > densityEps ? double(transmission) : double(densityEps);
    return float(std::log(std::max(bf / t, 1.0)) * kLog10e);
}

void densitiesOfRow(const float* rgba, int n, const std::array<float, 3>& base, const std::array<float*, 3>& d) {
    const int done = imaging::simd::haveAvx2() ? densitiesOfRowAvx2(rgba, n, base, d) : 0;
    for (int i = done; i < n; ++i)
        for (int c = 0; c < 3; ++c) d[std::size_t(c)][i] = densityOf(rgba[4 * i + c], base[std::size_t(c)]);
}

}  // namespace orv::engine
