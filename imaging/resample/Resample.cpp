#include "imaging/resample/Resample.h"

#include "imaging/Parallel.h"
#include "imaging/simd/Avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orv::imaging {

namespace {

using Taps = SeparableRows::Taps;
using Kernel = SeparableRows::Kernel;

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// `extent`: the source length the output spans, in source pixels (the last
// pixel may stand for only part of one).
Taps buildTaps(int inN, int outN, Kernel kernel, double extent) {
    Taps t;
    const double scale = double(outN) / extent;       // < 1 reduces
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;  // kernel widening
    const double support = kernel == Kernel::Box ? 0.5 * stretch : 3.0 * stretch;
    t.maxTaps = int(std::ceil(2.0 * support)) + 2;
    t.start.resize(outN);
    t.count.resize(outN);
    t.weights.assign(std::size_t(outN) * t.maxTaps, 0.0f);
    for (int o = 0; o < outN; ++o) {
        const double centre = (o + 0.5) / scale;  // continuous source coordinate
        int lo = int(std::floor(centre - support));
        int hi = int(std::ceil(centre + support));
        // Accumulate weights per clamped index into a small window.
        int first = std::clamp(lo, 0, inN - 1), last = std::clamp(hi, 0, inN - 1);
        int n = last - first + 1;
        std::vector<double> acc(std::size_t(n), 0.0);
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i) {
            double wt;
            if (kernel == Kernel::Box) {
                // Coverage of source pixel [i, i+1) by [centre - support, centre + support).
                double a = std::max<double>(i, centre - support), b = std::min<double>(i + 1, centre + support);
                wt = std::max(0.0, b - a);
            } else {
                wt = lanczos3((i + 0.5 - centre) / stretch);
            }
            if (wt == 0.0) continue;
            acc[std::size_t(std::clamp(i, 0, inN - 1) - first)] += wt;
            sum += wt;
        }
        // Trim zero-weight ends so the inner loops stay short.
        int b = 0, e = n;
        while (b < e && acc[b] == 0.0) ++b;
        while (e > b && acc[e - 1] == 0.0) --e;
        if (e - b > t.maxTaps) e = b + t.maxTaps;  // cannot happen; keeps the buffer safe
        t.start[o] = first + b;
        t.count[o] = std::max(1, e - b);
        float* dst = &t.weights[std::size_t(o) * t.maxTaps];
        if (sum == 0.0 || e == b) { dst[0] = 1.0f; continue; }
        for (int k = b; k < e; ++k) dst[k - b] = float(acc[k] / sum);
    }
    return t;
}

// out[i] = w[0]·rows[0][i] + w[1]·rows[1][i] + … + w[n-1]·rows[n-1][i],
// multiplied and added in that order, one element at a time or several side
// by side (the same numbers). With AVX2 a run of 32 elements stays in
// registers through all the taps instead of going back to memory after
// each; that form answers how many leading elements it did.
ORV_AVX2 int weightedRowSumAvx2(const float* const* rows, const float* w, int n, int len, float* out) {
    int i = 0;
    for (; i + 32 <= len; i += 32) {
        __m256 k = _mm256_set1_ps(w[0]);
        const float* r = rows[0] + i;
        __m256 a0 = _mm256_mul_ps(k, _mm256_loadu_ps(r)), a1 = _mm256_mul_ps(k, _mm256_loadu_ps(r + 8));
        __m256 a2 = _mm256_mul_ps(k, _mm256_loadu_ps(r + 16)), a3 = _mm256_mul_ps(k, _mm256_loadu_ps(r + 24));
        for (int t = 1; t < n; ++t) {
            k = _mm256_set1_ps(w[t]);
            r = rows[t] + i;
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(k, _mm256_loadu_ps(r)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(k, _mm256_loadu_ps(r + 8)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(k, _mm256_loadu_ps(r + 16)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(k, _mm256_loadu_ps(r + 24)));
        }
        _mm256_storeu_ps(out + i, a0);
        _mm256_storeu_ps(out + i + 8, a1);
        _mm256_storeu_ps(out + i + 16, a2);
        _mm256_storeu_ps(out + i + 24, a3);
    }
    return i;
}

void weightedRowSum(const float* const* rows, const float* w, int n, int len, float* out) {
    const int done = simd::haveAvx2() ? weightedRowSumAvx2(rows, w, n, len, out) : 0;
    for (int i = done; i < len; ++i) out[i] = w[0] * rows[0][i];
    for (int k = 1; k < n; ++k)
        for (int i = done; i < len; ++i) out[i] += w[k] * rows[k][i];
}

// One output pixel of the horizontal pass, its four channels side by side
// in one register: the same products and sums, in the same order, as one
// channel at a time.
inline void horizontalPixel(const Taps& tx, const float* acc, int x, float* dst) {
    const float* wx = &tx.weights[std::size_t(x) * tx.maxTaps];
    const float* s = acc + std::size_t(tx.start[x]) * 4;
    __m128 a = _mm_setzero_ps();
    for (int k = 0, m = tx.count[x]; k < m; ++k, s += 4) a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(wx[k]), _mm_loadu_ps(s)));
    _mm_storeu_ps(dst, a);
}

// Two neighbouring pixels with as many taps in one AVX2 register.
ORV_AVX2 void horizontalTapsAvx2(const Taps& tx, const float* acc, int w, float* d) {
    int x = 0;
    while (x < w) {
        const int m = tx.count[x];
        if (x + 1 == w || tx.count[x + 1] != m) {
            horizontalPixel(tx, acc, x, d + 4 * x);
            ++x;
            continue;
        }
        const float* w0 = &tx.weights[std::size_t(x) * tx.maxTaps];
        const float* w1 = w0 + tx.maxTaps;
        const float* s0 = acc + std::size_t(tx.start[x]) * 4;
        const float* s1 = acc + std::size_t(tx.start[x + 1]) * 4;
        __m256 a = _mm256_setzero_ps();
        for (int k = 0; k < m; ++k) {
            const __m256 kk = _mm256_set_m128(_mm_set1_ps(w1[k]), _mm_set1_ps(w0[k]));
            a = _mm256_add_ps(a, _mm256_mul_ps(kk, _mm256_loadu2_m128(s1 + 4 * k, s0 + 4 * k)));
        }
        _mm256_storeu_ps(d + 4 * x, a);
        x += 2;
    }
}

void horizontalTaps(const Taps& tx, const float* acc, int w, float* d) {
    if (simd::haveAvx2()) return horizontalTapsAvx2(tx, acc, w, d);
    for (int x = 0; x < w; ++x) horizontalPixel(tx, acc, x, d + 4 * x);
}

// Output row y's vertical taps over the whole source width (len floats);
// `window` holds the source rows from `windowFirst` on.
void verticalTaps(const Image& window, int windowFirst, const Taps& ty, int y, int len, float* acc) {
    const int n = ty.count[std::size_t(y)];
    const float* tapRows[64];
    std::vector<const float*> manyRows;
    const float** rows = tapRows;
    if (n > 64) {
        manyRows.resize(std::size_t(n));
        rows = manyRows.data();
    }
    for (int k = 0; k < n; ++k) rows[k] = window.row(ty.start[std::size_t(y)] - windowFirst + k);
    weightedRowSum(rows, &ty.weights[std::size_t(y) * ty.maxTaps], n, len, acc);
}

// Vertical taps into a row buffer, then horizontal taps into the output row,
// per band of output rows: no intermediate image is ever held.
Image resampleSeparable(const Image& src, int w, int h, Kernel kernel, double extentW, double extentH) {
    const SeparableRows rows(src.width(), src.height(), w, h, extentW, extentH, kernel);
    Image out(w, h);
    forEachRowBand(h, [&](int y0, int y1) {
        std::vector<float> rowBuf(std::size_t(src.width()) * 4);
        for (int y = y0; y < y1; ++y) rows.makeRow(y, src, 0, out.row(y), rowBuf.data());
    }, 4);
    return out;
}

Image atOrigin(const Image& img) {
    Image r = img;
    r.extentX = 0;
    r.extentY = 0;
    return r;
}

}  // namespace

SeparableRows::SeparableRows(int srcW, int srcH, int w, int h, double extentW, double extentH, Kernel kernel)
    : srcW_(srcW), w_(w), h_(h), sameW_(srcW == w && extentW == srcW),
      tx_(buildTaps(srcW, w, kernel, extentW)), ty_(buildTaps(srcH, h, kernel, extentH)) {}

SeparableRows::SeparableRows(int srcW, int srcH, int w, int h, double extentW, double extentH)
    : SeparableRows(srcW, srcH, w, h, std::clamp(extentW, 1.0, double(srcW)), std::clamp(extentH, 1.0, double(srcH)),
                    Kernel::Lanczos3) {}

void SeparableRows::makeRow(int y, const Image& window, int windowFirst, float* out, float* scratch) const {
    const int len = srcW_ * 4;
    verticalTaps(window, windowFirst, ty_, y, len, scratch);
    if (sameW_) std::copy(scratch, scratch + len, out);
    else horizontalTaps(tx_, scratch, w_, out);
}

Image lanczos(const Image& img, int w, int h) {
    if (w <= 0 || h <= 0 || img.empty()) return img;
    if (img.width() == w && img.height() == h) return atOrigin(img);
    if (std::int64_t(w) * h > kMaxPixels) return img;
    return resampleSeparable(img, w, h, Kernel::Lanczos3, img.width(), img.height());
}

Image lanczos(const Image& img, int w, int h, double extentW, double extentH) {
    if (w <= 0 || h <= 0 || img.empty() || std::int64_t(w) * h > kMaxPixels) return img;
    extentW = std::clamp(extentW, 1.0, double(img.width()));
    extentH = std::clamp(extentH, 1.0, double(img.height()));
    return resampleSeparable(img, w, h, Kernel::Lanczos3, extentW, extentH);
}

Image everyNthPixel(const Image& img, int step) {
    step = std::max(step, 1);
    if (img.empty()) return {};
    const int gw = (img.width() + step - 1) / step, gh = (img.height() + step - 1) / step;
    Image out(gw, gh);
    forEachRowBand(gh, [&](int l0, int l1) {
        for (int l = l0; l < l1; ++l)
            for (int m = 0; m < gw; ++m) std::copy_n(img.pixel(step * m, step * l), 4, out.pixel(m, l));
    });
    return out;
}

LanczosSampleRows::LanczosSampleRows(int srcW, int srcH, int w, int h, double extentW, double extentH, int step)
    : whole_(srcW, srcH, w, h, extentW, extentH), step_(std::max(step, 1)), gw_((w + step_ - 1) / step_),
      gh_((h + step_ - 1) / step_) {}

// The vertical sum and the horizontal taps of resampleSeparable's rows, for
// the sampled row and columns only.
void LanczosSampleRows::makeRow(int l, const float* const* rows, float* out, float* scratch) const {
    const Taps &tx = whole_.tx_, &ty = whole_.ty_;
    const std::size_t y = std::size_t(step_) * std::size_t(l);
    weightedRowSum(rows, &ty.weights[y * std::size_t(ty.maxTaps)], ty.count[y], whole_.srcW_ * 4, scratch);
    for (int m = 0; m < gw_; ++m) {
        if (whole_.sameW_) std::copy_n(scratch + std::size_t(step_ * m) * 4, 4, out + 4 * m);
        else horizontalPixel(tx, scratch, step_ * m, out + 4 * m);
    }
}

Image lanczosSamples(const Image& img, int w, int h, double extentW, double extentH, int step) {
    // Where lanczos gives the input itself, its own pixels are the samples.
    if (w <= 0 || h <= 0 || img.empty() || std::int64_t(w) * h > kMaxPixels) return everyNthPixel(img, step);
    const LanczosSampleRows rows(img.width(), img.height(), w, h, extentW, extentH, step);
    Image out(rows.gridWidth(), rows.gridHeight());
    forEachRowBand(rows.gridHeight(), [&](int l0, int l1) {
        std::vector<float> rowBuf(std::size_t(img.width()) * 4);
        std::vector<const float*> src(std::size_t(rows.maxRows()));
        for (int l = l0; l < l1; ++l) {
            for (int y = rows.firstRow(l); y < rows.endRow(l); ++y) src[std::size_t(y - rows.firstRow(l))] = img.row(y);
            rows.makeRow(l, src.data(), out.row(l), rowBuf.data());
        }
    }, 1);
    return out;
}

Image areaReduce(const Image& img, int w, int h) {
    if (w <= 0 || h <= 0 || img.empty()) return img;
    if (img.width() == w && img.height() == h) return atOrigin(img);
    if (w > img.width() || h > img.height()) return lanczos(img, w, h);
    return resampleSeparable(img, w, h, Kernel::Box, img.width(), img.height());
}

Size fitWithin(int w, int h, double maxDim) {
    const int longSide = std::max(w, h);
    if (maxDim <= 0 || longSide <= 0 || maxDim >= longSide) return {w, h};
    const double s = maxDim / longSide;
    // A hair of slack so that s·longSide == maxDim exactly is not floored
    // one pixel short by the division's rounding.
    auto side = [&](int v) { return std::max(1, int(std::floor(s * v + 1e-9))); };
    return {side(w), side(h)};
}

Image warpAffine(const Image& src, const Affine& m, int outW, int outH) {
    if (src.empty() || outW <= 0 || outH <= 0 || std::int64_t(outW) * outH > kMaxPixels) return {};
    Image out(outW, outH);
    const int W = src.width(), H = src.height();
    forEachRowBand(outH, [&](int y0, int y1) {
        for (int oy = y0; oy < y1; ++oy) {
            float* d = out.row(oy);
            const double cy = oy + 0.5;
            for (int ox = 0; ox < outW; ++ox, d += 4) {
                const double cx = ox + 0.5;
                // Continuous source coordinate, then to pixel-centre indices.
                const double sx = m.a * cx + m.b * cy + m.tx - 0.5;
                const double sy = m.c * cx + m.d * cy + m.ty - 0.5;
                const double fx0 = std::floor(sx), fy0 = std::floor(sy);
                const float fx = float(sx - fx0), fy = float(sy - fy0);
                // Clamp in double before converting: far-away samples must not overflow int.
                const int x0 = int(std::clamp(fx0, 0.0, double(W - 1)));
                const int x1 = int(std::clamp(fx0 + 1, 0.0, double(W - 1)));
                const int yA = int(std::clamp(fy0, 0.0, double(H - 1)));
                const int yB = int(std::clamp(fy0 + 1, 0.0, double(H - 1)));
                const float* p00 = src.pixel(x0, yA);
                const float* p10 = src.pixel(x1, yA);
                const float* p01 = src.pixel(x0, yB);
                const float* p11 = src.pixel(x1, yB);
                for (int c = 0; c < 4; ++c) {
                    const float top = p00[c] + (p10[c] - p00[c]) * fx;
                    const float bot = p01[c] + (p11[c] - p01[c]) * fx;
                    d[c] = top + (bot - top) * fy;
                }
            }
        }
    }, 8);
    return out;
}

}  // namespace orv::imaging
