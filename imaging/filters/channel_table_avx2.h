#pragma once
// A ChannelTable read eight values at a time, for the AVX2 forms of pixel
// loops: the same index and interpolation as the one-value lookup, so both
// give the same numbers. Values outside the table's reach (and NaN) must go
// to the one-value lookup: check with reaches() first. Only after
// imaging::simd::haveAvx2() said yes; not for the identity.
#include "imaging/filters/channel_table.h"
#include "imaging/simd/Avx2.h"

namespace orv::imaging::filters {

struct ChannelTable8 {
    const float* first;
    __m256 lo, hi;
    int lastCell;

    ORV_AVX2 explicit ChannelTable8(const ChannelTable& t)
        : first(t.firstSample()), lo(_mm256_set1_ps(t.low())), hi(_mm256_set1_ps(t.high())), lastCell(t.lastCell()) {}

    // All lanes set where the table reaches v.
    ORV_AVX2 __m256 reaches(__m256 v) const {
        return _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LE_OQ));
    }

    ORV_AVX2 __m256 operator()(__m256 v) const {
        const __m256 x = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(float(ChannelTable::kIntervals))),
                                       _mm256_set1_ps(float(ChannelTable::kBelow)));
        return simd::lerpTableCapped(first, x, lastCell);
    }
};

}  // namespace orv::imaging::filters
