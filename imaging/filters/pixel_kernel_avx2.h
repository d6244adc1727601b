#pragma once
// Eight-pixel forms of filters, for the AVX2 paths of pixel loops. Each works
// on eight pixels held as planes (simd::Planes8) with the arithmetic of the
// one-pixel form, operation for operation, so both give the same numbers.
// A form that cannot take some eight pixels (a value outside a table's
// reach, or NaN) answers false and leaves them as they were: the caller
// then runs the one-pixel form on them. Everything here may run only after
// imaging::simd::haveAvx2() said yes.
#include "imaging/filters/channel_table.h"
#include "imaging/filters/color_controls.h"
#include "imaging/simd/Avx2.h"

namespace orv::imaging::filters {

// A ChannelTable read eight values at a time; not for the identity.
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

// Red, green and blue through their tables; an identity table leaves its
// channel alone (at least one must not be the identity).
struct Tables8 {
    bool useR, useG, useB;
    ChannelTable8 r, g, b;  // an unused channel's view borrows a used table and is never read

    ORV_AVX2 Tables8(const ChannelTable& tr, const ChannelTable& tg, const ChannelTable& tb)
        : useR(!tr.isIdentity()), useG(!tg.isIdentity()), useB(!tb.isIdentity()),
          r(useR ? tr : anyOf(tr, tg, tb)), g(useG ? tg : anyOf(tr, tg, tb)), b(useB ? tb : anyOf(tr, tg, tb)) {}

    ORV_AVX2 bool operator()(simd::Planes8& v) const {
        __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        if (useR) ok = _mm256_and_ps(ok, r.reaches(v.r));
        if (useG) ok = _mm256_and_ps(ok, g.reaches(v.g));
        if (useB) ok = _mm256_and_ps(ok, b.reaches(v.b));
        if (!simd::allLanes(ok)) return false;
        if (useR) v.r = r(v.r);
        if (useG) v.g = g(v.g);
        if (useB) v.b = b(v.b);
        return true;
    }

private:
    static const ChannelTable& anyOf(const ChannelTable& r, const ChannelTable& g, const ChannelTable& b) {
        return !r.isIdentity() ? r : !g.isIdentity() ? g : b;
    }
};

// A 3x3 matrix (row-major floats) in linear light on sRGB-encoded values;
// with `clamp`, the linear result and alpha are held to 0..1.
struct LinearLight8 {
    ChannelTable8 dec, enc;
    const float* m;
    bool clamp;

    ORV_AVX2 LinearLight8(const ChannelTable& decode, const ChannelTable& encode, const float* matrix, bool clampTo01)
        : dec(decode), enc(encode), m(matrix), clamp(clampTo01) {}

    ORV_AVX2 bool operator()(simd::Planes8& v) const {
        if (!simd::allLanes(_mm256_and_ps(_mm256_and_ps(dec.reaches(v.r), dec.reaches(v.g)), dec.reaches(v.b))))
            return false;
        const __m256 r = dec(v.r), g = dec(v.g), b = dec(v.b);
        __m256 lr = simd::matrixRow(m, r, g, b), lg = simd::matrixRow(m + 3, r, g, b), lb = simd::matrixRow(m + 6, r, g, b);
        if (clamp) {
            // Held to 0..1, which the encoding table always reaches.
            lr = simd::clamp01(lr);
            lg = simd::clamp01(lg);
            lb = simd::clamp01(lb);
            v.a = simd::clamp01(v.a);
        } else if (!simd::allLanes(_mm256_and_ps(_mm256_and_ps(enc.reaches(lr), enc.reaches(lg)), enc.reaches(lb)))) {
            return false;
        }
        v.r = enc(lr);
        v.g = enc(lg);
        v.b = enc(lb);
        return true;
    }
};

// Saturation, brightness and contrast as ColorControls::process does them.
struct ColorControls8 {
    __m256 s, oneMinusS, k, offset;

    ORV_AVX2 explicit ColorControls8(const ColorControls& c)
        : s(_mm256_set1_ps(c.saturation)), oneMinusS(_mm256_set1_ps(1.0f - c.saturation)), k(_mm256_set1_ps(c.contrast)),
          offset(_mm256_set1_ps((c.brightness - ColorControls::kContrastPivot) * c.contrast + ColorControls::kContrastPivot)) {}

    ORV_AVX2 bool operator()(simd::Planes8& v) const {
        static constexpr float luma[3] = {ColorControls::kLumaR, ColorControls::kLumaG, ColorControls::kLumaB};
        const __m256 ys = _mm256_mul_ps(simd::matrixRow(luma, v.r, v.g, v.b), oneMinusS);
        v.r = channel(ys, v.r);
        v.g = channel(ys, v.g);
        v.b = channel(ys, v.b);
        return true;
    }

private:
    // (ys + s c) k + offset
    ORV_AVX2 __m256 channel(__m256 ys, __m256 c) const {
        return _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(ys, _mm256_mul_ps(s, c)), k), offset);
    }
};

// n RGBA pixels eight at a time through `op` (bool(Planes8&)); eight it
// declines go through one(p) one pixel at a time. Returns how many pixels
// it covered; the caller does the last n % 8.
template <class Op, class One>
ORV_AVX2 int rowsOf8(float* rgba, int n, const Op& op, const One& one) {
    const int whole = n - n % 8;
    for (int i = 0; i < whole; i += 8) {
        float* p = rgba + 4 * i;
        simd::Planes8 v = simd::loadPixels8(p);
        if (op(v)) {
            simd::storePixels8(p, v);
        } else {
            for (int k = 0; k < 8; ++k) one(p + 4 * k);
        }
    }
    return whole;
}

}  // namespace orv::imaging::filters
