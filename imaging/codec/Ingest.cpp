/*
 * Turns a reader's interleaved samples into an Image's four-float RGBA rows. Each colour sample is
 * either multiplied by a scale or looked up in a light table by its stored code, and the change of
 * primaries into Display P3 can be folded into the same pass. ingestRows and ingestRowsThrough
 * share ingestBand through ingestImpl, which spreads the rows over forEachRowBand.
 * ingestRgbxIntoP3 and ingestRowIntoP3 run an eight-pixel AVX2 pass when the processor has it,
 * then finish each row's remaining pixels one by one. The size check and the read-failure reason
 * that readers share also live here.
 */
#include "imaging/codec/Internal.h"

#include "imaging/Log.h"
#include "imaging/Parallel.h"
#include "imaging/simd/Avx2.h"

#include <system_error>

namespace orv::imaging::codec {

bool acceptableSize(std::int64_t w, std::int64_t h, const std::string& what) {
    // A non-positive side is refused first, so the pixel-limit test only ever sees positive sizes;
    // for example, 0 x 100 is logged as "no pixels (0 x 100)".
    if (w <= 0 || h <= 0) {
        logReason(what + ": no pixels (" + std::to_string(w) + " x " + std::to_string(h) + ")");
        return false;
    }
    // The product is taken in 64 bits, so a size such as 100000 x 100000 (1e10 pixels) is compared
    // as it is rather than wrapping in int.
    if (w * h > kMaxPixels) {
        logReason(what + ": " + std::to_string(w) + " x " + std::to_string(h) + " is over the pixel limit");
        return false;
    }
    return true;
}

// Decodes run side by side: the message comes from the thread-safe category,
// not strerror's shared buffer.
std::string readFailure(int errnum) { return "cannot read: " + std::generic_category().message(errnum); }

namespace {

// Colour samples either scaled or looked up in `table` (indexed by the stored
// code); alpha always scaled.
template <class T, bool kTable>
void ingestBand(Image& img, int y0, int r0, int r1, const T* src, std::size_t rowStride, int channels,
                int alphaIndex, float scale, const float* table) {
    const int w = img.width();
    // kTable is fixed at compile time, so only one branch is built; the table branch indexes by
    // the raw code, which is why it is only instantiated for 8- and 16-bit integers.
    const auto colour = [&](T v) {
        if constexpr (kTable) return table[v];
        else return float(v) * scale;
    };
    for (int r = r0; r < r1; ++r) {
        const T* s = src + std::size_t(r) * rowStride;
        float* d = img.row(y0 + r);
        switch (channels) {
            // Grey is copied into red, green and blue, and alpha is opaque.
            case 1:
                for (int x = 0; x < w; ++x) {
                    float v = colour(s[x]);
                    d[4 * x] = v; d[4 * x + 1] = v; d[4 * x + 2] = v; d[4 * x + 3] = 1.0f;
                }
                break;
            case 2:
                for (int x = 0; x < w; ++x) {
                    float v = colour(s[2 * x]);
                    d[4 * x] = v; d[4 * x + 1] = v; d[4 * x + 2] = v;
                    // Alpha is always scaled and never looked up, even when colour goes through
                    // the table.
                    d[4 * x + 3] = float(s[2 * x + 1]) * scale;
                }
                break;
            case 3:
                for (int x = 0; x < w; ++x) {
                    d[4 * x] = colour(s[3 * x]);
                    d[4 * x + 1] = colour(s[3 * x + 1]);
                    d[4 * x + 2] = colour(s[3 * x + 2]);
                    d[4 * x + 3] = 1.0f;
                }
                break;
            default:
                // Four channels with alpha last already match the RGBA layout, so one flat loop
                // scales all 4 * w samples. Table mode is excluded because its alpha must not go
                // through the table.
                if (!kTable && channels == 4 && alphaIndex == 3) {
                    for (int i = 0; i < 4 * w; ++i) d[i] = float(s[i]) * scale;
                    break;
                }
                // Covers four or more channels. For example, with 5 channels and alphaIndex 4,
                // pixel x starts at s + 5x and channel 3 is ignored; an alphaIndex of -1 gives
                // opaque pixels.
                for (int x = 0; x < w; ++x) {
                    const T* p = s + std::size_t(x) * channels;
                    d[4 * x] = colour(p[0]);
                    d[4 * x + 1] = colour(p[1]);
                    d[4 * x + 2] = colour(p[2]);
                    d[4 * x + 3] = alphaIndex >= 0 ? float(p[alphaIndex]) * scale : 1.0f;
                }
        }
    }
}

template <class T, bool kTable>
void ingestImpl(Image& img, int y0, int rows, const T* src, std::size_t rowStride, int channels, int alphaIndex,
                float scale, const float* table) {
    // Band rows are relative to the call: stored row r is read from src + r * rowStride and
    // written to image row y0 + r.
    forEachRowBand(rows, [&](int r0, int r1) {
        ingestBand<T, kTable>(img, y0, r0, r1, src, rowStride, channels, alphaIndex, scale, table);
    }, 8);
}

}  // namespace

namespace {

// Eight RGBX pixels: three gathers from the table, the matrix as
// convertColor's eight-wide pass adds it, alpha 1.
ORV_AVX2 int rgbxIntoLightAvx2(const float* table, const Mat3* m, const std::uint8_t* s, float* d, int w) {
    // This masks one byte out of each 32-bit lane, so a shift by 0, 8 or 16 gives the red, green
    // or blue code of a little-endian RGBX pixel; the X byte is never read.
    const __m256i low = _mm256_set1_epi32(0xff);
    // Planes8 holds its pixels in the lane order 0 2 4 6 1 3 5 7.
    const __m256i planeOrder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int x = 0;
    for (; x + 8 <= w; x += 8, s += 32, d += 32) {
        // The load takes 32 bytes, eight pixels with one per lane. The permute then puts pixels 0
        // 2 4 6 1 3 5 7 in lanes 0..7, so storePixels8 writes them back in order.
        const __m256i v =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), planeOrder);
        // The scale of 4 is the byte size of a float table entry.
        __m256 r = _mm256_i32gather_ps(table, _mm256_and_si256(v, low), 4);
        __m256 g = _mm256_i32gather_ps(table, _mm256_and_si256(_mm256_srli_epi32(v, 8), low), 4);
        __m256 b = _mm256_i32gather_ps(table, _mm256_and_si256(_mm256_srli_epi32(v, 16), low), 4);
        if (m) simd::matrix8(m->m.data(), r, g, b);
        simd::storePixels8(d, {r, g, b, _mm256_set1_ps(1.0f)});
    }
    // This is always a multiple of 8 and at most w; the caller does pixels [x, w) one by one.
    return x;
}

}  // namespace

void ingestRgbxIntoP3(const float* table, const Mat3& toP3, Image& img, const std::uint8_t* src,
                      std::size_t rowStride) {
    const int w = img.width();
    // The identity is matched exactly. A null m skips the matrix in both the AVX2 pass and the
    // per-pixel pass.
    const bool identity = toP3.m == Mat3::identity().m;
    const Mat3* m = identity ? nullptr : &toP3;
    const bool wide = simd::haveAvx2();
    forEachRowBand(img.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* s = src + std::size_t(y) * rowStride;
            float* d = img.row(y);
            // The row's last pixels one by one, as convertColor does them.
            for (int x = wide ? rgbxIntoLightAvx2(table, m, s, d, w) : 0; x < w; ++x) {
                float r = table[s[4 * x]], g = table[s[4 * x + 1]], b = table[s[4 * x + 2]];
                if (m) m->apply(r, g, b);
                d[4 * x] = r;
                d[4 * x + 1] = g;
                d[4 * x + 2] = b;
                d[4 * x + 3] = 1.0f;
            }
        }
    }, 8);
}

namespace {

// Eight pixels at a time: each looked up in the table, gathered into planes
// in storePixels8's lane order, then the matrix as convertColor's eight-wide
// pass adds it. `second` and `third` are the offsets of green and blue in a
// pixel (0 for grey). Answers how many leading pixels it did.
template <class T>
ORV_AVX2 int rowIntoP3Avx2(const float* table, const Mat3* m, float* d, const T* s, int w, int channels, int second,
                           int third, int alphaIndex, float scale) {
    static constexpr int kLaneOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        alignas(32) float r[8], g[8], b[8], a[8];
        for (int i = 0; i < 8; ++i) {
            // p is the pixel that lane i will hold; the loop fills the planes in storePixels8's
            // lane order rather than storage order.
            const T* p = s + std::size_t(x + kLaneOrder[i]) * std::size_t(channels);
            r[i] = table[p[0]];
            g[i] = table[p[second]];
            b[i] = table[p[third]];
            a[i] = alphaIndex >= 0 ? float(p[alphaIndex]) * scale : 1.0f;
        }
        __m256 vr = _mm256_load_ps(r), vg = _mm256_load_ps(g), vb = _mm256_load_ps(b);
        if (m) simd::matrix8(m->m.data(), vr, vg, vb);
        simd::storePixels8(d + std::size_t(x) * 4, {vr, vg, vb, _mm256_load_ps(a)});
    }
    return x;
}

}  // namespace

template <class T>
void ingestRowIntoP3(const float* table, const Mat3* toP3, float* d, const T* s, int w, int channels, int alphaIndex,
                     float scale) {
    // For grey, second and third are 0, so red, green and blue are all looked up from the first
    // sample.
    const int second = channels >= 3 ? 1 : 0, third = channels >= 3 ? 2 : 0;
    // Grey with alpha: the second sample is the alpha.
    if (channels == 2) alphaIndex = 1;
    // done is the count of leading pixels the AVX2 pass made, 0 without AVX2.
    const int done = simd::haveAvx2() ? rowIntoP3Avx2(table, toP3, d, s, w, channels, second, third, alphaIndex, scale) : 0;
    // The row's last pixels one by one, as convertColor does them.
    for (int x = done; x < w; ++x) {
        const T* p = s + std::size_t(x) * std::size_t(channels);
        float r = table[p[0]], g = table[p[second]], b = table[p[third]];
        if (toP3) toP3->apply(r, g, b);
        float* o = d + std::size_t(x) * 4;
        o[0] = r;
        o[1] = g;
        o[2] = b;
        o[3] = alphaIndex >= 0 ? float(p[alphaIndex]) * scale : 1.0f;
    }
}

// These explicit instantiations are the only ones, so other sample types for ingestRowIntoP3 would
// not link.
template void ingestRowIntoP3<std::uint8_t>(const float*, const Mat3*, float*, const std::uint8_t*, int, int, int, float);
template void ingestRowIntoP3<std::uint16_t>(const float*, const Mat3*, float*, const std::uint16_t*, int, int, int,
                                             float);

template <class T>
void ingestRows(Image& img, int y0, int rows, const T* src, std::size_t rowStride, int channels, int alphaIndex,
                float scale) {
    // Nothing is looked up here, so the null table is never read.
    ingestImpl<T, false>(img, y0, rows, src, rowStride, channels, alphaIndex, scale, nullptr);
}

template <class T>
void ingestRowsThrough(const float* table, Image& img, int y0, int rows, const T* src, std::size_t rowStride,
                       int channels, int alphaIndex, float scale) {
    ingestImpl<T, true>(img, y0, rows, src, rowStride, channels, alphaIndex, scale, table);
}

template void ingestRowsThrough<std::uint8_t>(const float*, Image&, int, int, const std::uint8_t*, std::size_t, int,
                                              int, float);
template void ingestRowsThrough<std::uint16_t>(const float*, Image&, int, int, const std::uint16_t*, std::size_t, int,
                                               int, float);

template void ingestRows<std::uint8_t>(Image&, int, int, const std::uint8_t*, std::size_t, int, int, float);
template void ingestRows<std::uint16_t>(Image&, int, int, const std::uint16_t*, std::size_t, int, int, float);
// Only ingestRows takes float samples, since a table needs integer codes to index it.
template void ingestRows<float>(Image&, int, int, const float*, std::size_t, int, int, float);

}  // namespace orv::imaging::codec
