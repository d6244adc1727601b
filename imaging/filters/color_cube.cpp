#include "imaging/filters/color_cube.h"

#include "imaging/Parallel.h"
#include "imaging/simd/Avx2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orv::imaging::filters {

namespace {
const std::vector<float> kNoEntries;

// Lattice cell and weight of one clamped channel.
inline void locate(float v, int dim, int& i0, float& f) {
    v = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * float(dim - 1);
    i0 = std::min(int(v), dim - 2);
    f = v - float(i0);
}
// The lattice cell of the input colour `in` (RGB): its first entry, and
// the weights along red, green and blue.
struct Cell {
    const float* c;
    float f[3];
};
inline Cell cellOf(const float* d, int dim, const float* in) {
    const std::size_t sj = std::size_t(dim) * 4, sk = sj * dim;
    int i, j, k;
    Cell cell;
    locate(in[0], dim, i, cell.f[0]);
    locate(in[1], dim, j, cell.f[1]);
    locate(in[2], dim, k, cell.f[2]);
    cell.c = d + std::size_t(k) * sk + std::size_t(j) * sj + std::size_t(i) * 4;
    return cell;
}

// The trilinear value of channel `ch` in a cell.
inline float cornerLerp(const Cell& cell, int dim, int ch) {
    const std::size_t sj = std::size_t(dim) * 4, sk = sj * dim;
    const float* c = cell.c;
    const float fr = cell.f[0], fg = cell.f[1], fb = cell.f[2];
    const float c00 = c[ch] + fr * (c[4 + ch] - c[ch]);
    const float c10 = c[sj + ch] + fr * (c[sj + 4 + ch] - c[sj + ch]);
    const float c01 = c[sk + ch] + fr * (c[sk + 4 + ch] - c[sk + ch]);
    const float c11 = c[sk + sj + ch] + fr * (c[sk + sj + 4 + ch] - c[sk + sj + ch]);
    const float c0 = c00 + fg * (c10 - c00), c1 = c01 + fg * (c11 - c01);
    return c0 + fb * (c1 - c0);
}

// The red, green and blue of one pixel; `out` may be `in`.
inline void lookupPixel(const float* d, int dim, const float* in, float* out) {
    const Cell cell = cellOf(d, dim, in);
    const float r = cornerLerp(cell, dim, 0), g = cornerLerp(cell, dim, 1), b = cornerLerp(cell, dim, 2);
    out[0] = r, out[1] = g, out[2] = b;
}

// Two entries side by side: a in the low half, b in the high one.
ORV_AVX2 inline __m256 pair(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

ORV_AVX2 inline __m256 lerp8(__m256 a, __m256 b, __m256 f) { return _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a))); }

// One pixel's cell (first entry c) interpolated along red, then green: the
// low half holds blue k, the high half blue k + 1.
ORV_AVX2 inline __m256 alongRedGreen(const float* c, int sj, int sk, float fr, float fg) {
    const __m256 r = _mm256_set1_ps(fr), g = _mm256_set1_ps(fg);
    const __m256 lo0 = pair(c, c + sk), hi0 = pair(c + 4, c + sk + 4);
    const __m256 lo1 = pair(c + sj, c + sk + sj), hi1 = pair(c + sj + 4, c + sk + sj + 4);
    return lerp8(lerp8(lo0, hi0, r), lerp8(lo1, hi1, r), g);  // c00 | c01, c10 | c11, then c0 | c1
}

// lookupPixel eight pixels at a time; answers how many pixels it did. The
// cells are located eight lanes at once, then each pixel is interpolated on
// its own with the four channels of an entry side by side: one corner is one
// 16-byte load, so a pixel reads its eight corners with eight plain loads
// (gathers, 24 of them per eight pixels, cost several times as much here).
// The corners are paired so that blue's two planes share a register, which
// leaves one cross-lane move per pixel; the arithmetic is lookupPixel's, in
// its order, so the values are the same bits. emit(p, rgb) takes the
// looked-up colours of pixels p and p + 1 (their fourth lanes unspecified).
template <class Emit>
ORV_AVX2 int lookupRowsAvx2(const float* d, const std::int32_t* flat, int dim, const float* in, int n, const Emit& emit) {
    const int sj = dim * 4, sk = sj * dim;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), top = _mm256_set1_ps(float(dim - 1));
    const __m256i last = _mm256_set1_epi32(dim - 2);
    // loadPixels8 hands pixel p in lane kLane[p].
    static constexpr int kLane[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    alignas(32) std::int32_t at[8];
    alignas(32) float w[3][8];
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const simd::Planes8 v = simd::loadPixels8(in + 4 * x);
        const __m256 ch[3] = {v.r, v.g, v.b};
        __m256i idx[3];
        for (int c = 0; c < 3; ++c) {
            // max(v, 0) answers 0 for NaN, as locate() reads it.
            const __m256 t = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(ch[c], zero), one), top);
            idx[c] = _mm256_min_epi32(_mm256_cvttps_epi32(t), last);
            _mm256_store_ps(w[c], _mm256_sub_ps(t, _mm256_cvtepi32_ps(idx[c])));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                           _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(idx[2], _mm256_set1_epi32(sk)),
                                                             _mm256_mullo_epi32(idx[1], _mm256_set1_epi32(sj))),
                                            _mm256_slli_epi32(idx[0], 2)));
        bool allFlat = flat != nullptr;
        for (int l = 0; l < 8 && allFlat; ++l) allFlat = flat[at[l] >> 2] != 0;
        // Two pixels at a time: their last interpolation, along blue, shares
        // one register, and their colours go out in one store.
        for (int p = 0; p < 8; p += 2) {
            const int l0 = kLane[p], l1 = kLane[p + 1];
            const float *c = d + at[l0], *e = d + at[l1];
            __m256 o;
            if (allFlat) {
                // Every pixel in a flat cell: the interpolation adds f·0 to
                // the corner, which leaves it as it is but for a zero's sign.
                o = _mm256_add_ps(pair(c, e), _mm256_setzero_ps());
            } else {
                const __m256 b0 = alongRedGreen(c, sj, sk, w[0][l0], w[1][l0]);
                const __m256 b1 = alongRedGreen(e, sj, sk, w[0][l1], w[1][l1]);
                // Blue k of both pixels, then blue k + 1 of both.
                const __m256 lo = _mm256_permute2f128_ps(b0, b1, 0x20), hi = _mm256_permute2f128_ps(b0, b1, 0x31);
                const __m256 fb = _mm256_insertf128_ps(_mm256_set1_ps(w[2][l0]), _mm_set1_ps(w[2][l1]), 1);
                o = lerp8(lo, hi, fb);
            }
            emit(x + p, o);
        }
    }
    return x;
}

// Stores the colours with the input's alpha (in place, the pixels' own).
struct StoreKeepingAlpha {
    const float* in;
    float* out;
    ORV_AVX2 void operator()(int p, __m256 rgb) const {
        _mm256_storeu_ps(out + 4 * p, _mm256_blend_ps(rgb, _mm256_loadu_ps(in + 4 * p), 0x88));
    }
};

// Multiplies the pixels' colours by them and sets their alpha.
struct MultiplyInto {
    const float* px;
    float* out;
    float alpha;
    ORV_AVX2 void operator()(int p, __m256 rgb) const {
        _mm256_storeu_ps(out + 4 * p,
                         _mm256_blend_ps(_mm256_mul_ps(_mm256_loadu_ps(px + 4 * p), rgb), _mm256_set1_ps(alpha), 0x88));
    }
};

}  // namespace

void ColorCube::lookupRows(const float* in, float* out, int n) const {
    if (!data_) {
        for (int p = 0; p < n; ++p)
            for (int c = 0; c < 3; ++c) out[4 * p + c] = in[4 * p + c];
        return;
    }
    const float* d = data_->data();
    // A cube without flat cells skips the test.
    const std::int32_t* flat = flat_ ? flat_->data() : nullptr;
    for (int p = simd::haveAvx2() ? lookupRowsAvx2(d, flat, dim_, in, n, StoreKeepingAlpha{in, out}) : 0; p < n; ++p)
        lookupPixel(d, dim_, in + 4 * p, out + 4 * p);
}

void ColorCube::multiplyRows(const float* in, float* px, int n, float alpha) const { multiplyRows(in, px, px, n, alpha); }

void ColorCube::multiplyRows(const float* in, const float* px, float* out, int n, float alpha) const {
    auto onePixel = [&](int p) {
        float g[3] = {in[4 * p], in[4 * p + 1], in[4 * p + 2]};
        if (data_) lookupPixel(data_->data(), dim_, g, g);
        const float* q = px + 4 * p;
        float* o = out + 4 * p;
        o[0] = q[0] * g[0], o[1] = q[1] * g[1], o[2] = q[2] * g[2], o[3] = alpha;
    };
    int p = 0;
    if (data_ && simd::haveAvx2())
        p = lookupRowsAvx2(data_->data(), flat_ ? flat_->data() : nullptr, dim_, in, n, MultiplyInto{px, out, alpha});
    for (; p < n; ++p) onePixel(p);
}

ColorCube::ColorCube(int dim, std::vector<float> rgba) {
    if (dim < 2 || dim > 256 || rgba.size() != std::size_t(dim) * dim * dim * 4) return;
    dim_ = dim;
    data_ = std::make_shared<const std::vector<float>>(std::move(rgba));
    const float* d = data_->data();
    const std::size_t sj = std::size_t(dim) * 4, sk = sj * dim;
    std::vector<std::int32_t> flat(std::size_t(dim) * dim * dim, 0);
    forEachRowBand(dim - 1, [&](int k0, int k1) {
        for (int k = k0; k < k1; ++k)
            for (int j = 0; j + 1 < dim; ++j)
                for (int i = 0; i + 1 < dim; ++i) {
                    const float* c = d + std::size_t(k) * sk + std::size_t(j) * sj + std::size_t(i) * 4;
                    bool same = std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
                    for (std::size_t off : {std::size_t(4), sj, sj + 4, sk, sk + 4, sk + sj, sk + sj + 4})
                        for (int ch = 0; ch < 3 && same; ++ch)
                            same = std::memcmp(c + off + ch, c + ch, sizeof(float)) == 0;
                    flat[(std::size_t(k) * dim + j) * dim + i] = same;
                }
    }, 1);
    if (std::find(flat.begin(), flat.end(), 1) != flat.end())
        flat_ = std::make_shared<const std::vector<std::int32_t>>(std::move(flat));
}

ColorCube ColorCube::build(int dim, const std::function<Rgb(float, float, float)>& fn) {
    if (dim < 2 || dim > 256) return {};
    std::vector<float> e(std::size_t(dim) * dim * dim * 4);
    const float step = 1.0f / float(dim - 1);
    std::size_t o = 0;
    for (int k = 0; k < dim; ++k)
        for (int j = 0; j < dim; ++j)
            for (int i = 0; i < dim; ++i, o += 4) {
                const Rgb c = fn(i * step, j * step, k * step);
                e[o] = c.r; e[o + 1] = c.g; e[o + 2] = c.b; e[o + 3] = 1.0f;
            }
    return ColorCube(dim, std::move(e));
}

const std::vector<float>& ColorCube::entries() const { return data_ ? *data_ : kNoEntries; }

Rgb ColorCube::lookup(float r, float g, float b) const {
    if (!data_) return {r, g, b};
    float rgba[4] = {r, g, b, 1.0f};
    process(rgba, 1);
    return {rgba[0], rgba[1], rgba[2]};
}

void ColorCube::process(float* rgba, int n) const {
    if (!data_) return;
    const float* d = data_->data();
    for (int p = 0; p < n; ++p) {
        float* px = rgba + 4 * p;
        const Cell cell = cellOf(d, dim_, px);
        float out[4];
        for (int ch = 0; ch < 4; ++ch) out[ch] = cornerLerp(cell, dim_, ch);
        px[0] = out[0], px[1] = out[1], px[2] = out[2], px[3] *= out[3];
    }
}

}  // namespace orv::imaging::filters
