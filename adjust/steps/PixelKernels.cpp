/*
 * Supplies shared sRGB decode and encode tables and the eight-pixel path of LinearMatrix::process.
 * Each group of eight pixels is decoded through one table, mixed by the 3x3 matrix, clamped to
 * 0..1 and re-encoded through the other. Groups the decode table cannot reach, and the pixels left
 * after the last whole group, go to processOne.
 */
#include "adjust/steps/PixelKernels.h"

#include "imaging/color/ColorSpaces.h"
#include "imaging/simd/Avx2.h"

namespace orv::adjust {

using namespace imaging::simd;
namespace simd = imaging::simd;
using imaging::filters::ChannelTable;

const ChannelTable& srgbDecodeTable() {
    // Built on the first call and shared after that, so every later call returns the same table.
    static const ChannelTable t([](float v) { return imaging::srgbToLinear(v); });
    return t;
}

const ChannelTable& srgbEncodeTable() {
    static const ChannelTable t([](float v) { return imaging::linearToSrgb(v); });
    return t;
}

namespace {

struct TableView {
    const float* first;
    __m256 lo, hi;
    int lastCell;
};

// Moves v into the table's sample coordinates (scaled by kIntervals, offset by kBelow), then
// interpolates without reading past lastCell.
ORV_AVX2 inline __m256 lookup(const TableView& t, __m256 v) {
    const __m256 x = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(float(ChannelTable::kIntervals))),
                                   _mm256_set1_ps(float(ChannelTable::kBelow)));
    return lerpTableCapped(t.first, x, t.lastCell);
}

ORV_AVX2 inline __m256 inRange(const TableView& t, __m256 v) {
    // Ordered compares are false for NaN, so a NaN channel fails this test and its whole group
    // goes the one-by-one way.
    return _mm256_and_ps(_mm256_cmp_ps(v, t.lo, _CMP_GE_OQ), _mm256_cmp_ps(v, t.hi, _CMP_LE_OQ));
}

// Eight pixels at a time; returns how many it did (the caller does the rest).
ORV_AVX2 int linearMatrixAvx2(const LinearMatrix& lm, float* rgba, int n) {
    const float* m = lm.m;
    const ChannelTable& dec = *lm.decode;
    const ChannelTable& enc = *lm.encode;
    const TableView d{dec.firstSample(), _mm256_set1_ps(dec.low()), _mm256_set1_ps(dec.high()), dec.lastCell()};
    const TableView e{enc.firstSample(), _mm256_set1_ps(enc.low()), _mm256_set1_ps(enc.high()), enc.lastCell()};
    // Rounded down to a multiple of eight: n = 21 gives 16 here and leaves 5 to the caller.
    const int whole = n - n % 8;
    for (int i = 0; i < whole; i += 8) {
        float* p = rgba + 4 * i;
        Planes8 v = loadPixels8(p);
        const __m256 ok = _mm256_and_ps(_mm256_and_ps(inRange(d, v.r), inRange(d, v.g)), inRange(d, v.b));
        if (!allLanes(ok)) {
            // A value the table does not reach: these eight go one by one.
            for (int k = 0; k < 8; ++k) lm.processOne(p + 4 * k);
            continue;
        }
        const __m256 r = lookup(d, v.r), g = lookup(d, v.g), b = lookup(d, v.b);
        // Clamped into 0..1, which the encoding table always reaches.
        v.r = lookup(e, simd::clamp01(matrixRow(m, r, g, b)));
        v.g = lookup(e, simd::clamp01(matrixRow(m + 3, r, g, b)));
        v.b = lookup(e, simd::clamp01(matrixRow(m + 6, r, g, b)));
        v.a = simd::clamp01(v.a);
        storePixels8(p, v);
    }
    return whole;
}

}  // namespace

void LinearMatrix::process(float* rgba, int n) const {
    // If either table is an identity, the vector path is skipped and all n pixels go through
    // processOne.
    const bool wide = haveAvx2() && !decode->isIdentity() && !encode->isIdentity();
    for (int i = wide ? linearMatrixAvx2(*this, rgba, n) : 0; i < n; ++i) processOne(rgba + 4 * i);
}

}  // namespace orv::adjust
