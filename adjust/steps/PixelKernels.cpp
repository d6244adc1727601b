#include "adjust/steps/PixelKernels.h"

#include "imaging/color/ColorSpaces.h"
#include "imaging/simd/Avx2.h"

namespace orv::adjust {

using namespace imaging::simd;
namespace simd = imaging::simd;
using imaging::filters::ChannelTable;

const ChannelTable& srgbDecodeTable() {
    static const ChannelTable t([](float v) { return imaging::srgbToLinear(v); });
    return t;
}

const ChannelTable& srgbEncodeTable() {
    static const ChannelTable t([](float v) { return imaging::linearToSrgb(v); });
    return t;
}

void LinearMatrix::process(float* rgba, int n) const {
    const int done = processWide(rgba, n);
    for (int i = done; i < n; ++i) processOne(rgba + 4 * i);
}

namespace {

struct TableView {
    const float* first;
    __m256 lo, hi;
    int lastCell;
};

ORV_AVX2 inline __m256 lookup(const TableView& t, __m256 v) {
    const __m256 x = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(float(ChannelTable::kIntervals))),
                                   _mm256_set1_ps(float(ChannelTable::kBelow)));
    return lerpTableCapped(t.first, x, t.lastCell);
}

ORV_AVX2 inline __m256 inRange(const TableView& t, __m256 v) {
    return _mm256_and_ps(_mm256_cmp_ps(v, t.lo, _CMP_GE_OQ), _mm256_cmp_ps(v, t.hi, _CMP_LE_OQ));
}

ORV_AVX2 int linearMatrixAvx2(const float* m, const ChannelTable& dec, const ChannelTable& enc, float* rgba, int n,
                              void (*one)(const void*, float*), const void* self) {
    const TableView d{dec.firstSample(), _mm256_set1_ps(dec.low()), _mm256_set1_ps(dec.high()), dec.lastCell()};
    const TableView e{enc.firstSample(), _mm256_set1_ps(enc.low()), _mm256_set1_ps(enc.high()), enc.lastCell()};
    const int whole = n - n % 8;
    for (int i = 0; i < whole; i += 8) {
        float* p = rgba + 4 * i;
        Planes8 v = loadPixels8(p);
        const __m256 ok = _mm256_and_ps(_mm256_and_ps(inRange(d, v.r), inRange(d, v.g)), inRange(d, v.b));
        if (!allLanes(ok)) {
            // A value the table does not reach: these eight go one by one.
            for (int k = 0; k < 8; ++k) one(self, p + 4 * k);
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

int LinearMatrix::processWide(float* rgba, int n) const {
    if (!haveAvx2() || decode->isIdentity() || encode->isIdentity()) return 0;
    return linearMatrixAvx2(m, *decode, *encode, rgba, n,
                            [](const void* self, float* p) { static_cast<const LinearMatrix*>(self)->processOne(p); },
                            this);
}

}  // namespace orv::adjust
