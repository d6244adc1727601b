#include "imaging/Render.h"

#include "imaging/Parallel.h"
#include "imaging/simd/Avx2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace orv::imaging {

namespace {
template <class T, int Max>
inline T quantise(float v) {
    // NaN fails both comparisons and lands on 0.
    float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return T(c * float(Max) + 0.5f);
}

// The first pixels of a row as 8-bit RGB, four at a time: the same clamp,
// product, half and truncation as quantise, lane by lane. Stops while at
// least four bytes of the row are left, as each group writes 16 bytes for
// its 12. Answers the pixels done.
ORV_AVX2 int quantiseRgb8Avx2(const float* s, int w, std::uint8_t* d) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    // Bytes 0-2, 4-6, 8-10 and 12-14 of four packed RGBA pixels.
    const __m128i rgb = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; 3 * x + 16 <= 3 * w; x += 4, s += 16) {
        __m128i q[4];
        for (int i = 0; i < 4; ++i) {
            // max answers its second operand for a NaN, as quantise answers 0.
            const __m128 c = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(s + 4 * i), zero), one);
            q[i] = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half));
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_shuffle_epi8(bytes, rgb));
    }
    return x;
}

template <class T, int Max>
void quantiseRows(const Image& img, int y0, int y1, int channels, T* out) {
    const int w = img.width();
    for (int y = y0; y < y1; ++y) {
        const float* s = img.row(y);
        T* d = out + std::size_t(y - y0) * w * channels;
        if (channels == 4) {
            for (int i = 0; i < w * 4; ++i) d[i] = quantise<T, Max>(s[i]);
        } else {
            int x = 0;
            if constexpr (std::is_same_v<T, std::uint8_t>)
                if (simd::haveAvx2()) x = quantiseRgb8Avx2(s, w, d);
            for (; x < w; ++x) {
                d[3 * x] = quantise<T, Max>(s[4 * x]);
                d[3 * x + 1] = quantise<T, Max>(s[4 * x + 1]);
                d[3 * x + 2] = quantise<T, Max>(s[4 * x + 2]);
            }
        }
    }
}

template <class T, int Max>
std::vector<T> renderQuantised(const Image& img, int channels) {
    std::vector<T> out;
    if (img.empty() || (channels != 3 && channels != 4)) return out;
    out.resize(img.pixelCount() * std::size_t(channels));
    const std::size_t rowElems = std::size_t(img.width()) * channels;
    forEachRowBand(img.height(), [&](int y0, int y1) {
        quantiseRows<T, Max>(img, y0, y1, channels, out.data() + std::size_t(y0) * rowElems);
    });
    return out;
}
}  // namespace

std::vector<std::uint8_t> renderBytes8(const Image& img, int channels) {
    return renderQuantised<std::uint8_t, 255>(img, channels);
}

std::vector<std::uint16_t> renderWords16(const Image& img, int channels) {
    return renderQuantised<std::uint16_t, 65535>(img, channels);
}

void renderRows8(const Image& img, int y0, int y1, int channels, std::uint8_t* out) {
    quantiseRows<std::uint8_t, 255>(img, y0, y1, channels, out);
}

void renderRows16(const Image& img, int y0, int y1, int channels, std::uint16_t* out) {
    quantiseRows<std::uint16_t, 65535>(img, y0, y1, channels, out);
}

std::uint16_t floatToHalf(float v) {
    std::uint32_t f = std::bit_cast<std::uint32_t>(v);
    std::uint32_t sign = (f >> 16) & 0x8000u;
    std::uint32_t mag = f & 0x7fffffffu;
    if (mag >= 0x7f800000u) return std::uint16_t(sign | 0x7c00u | (mag > 0x7f800000u ? 0x200u : 0u));
    if (mag >= 0x477ff000u) return std::uint16_t(sign | 0x7c00u);  // rounds past 65504
    if (mag < 0x38800000u) {
        // Subnormal half: scale into the 10-bit field with round-to-nearest-even.
        if (mag < 0x33000000u) return std::uint16_t(sign);
        std::uint32_t m = (mag & 0x7fffffu) | 0x800000u;
        int shift = 126 - int(mag >> 23);  // half subnormal unit is 2^-24
        std::uint32_t h = m >> shift;
        std::uint32_t rem = m & ((1u << shift) - 1u), half = 1u << (shift - 1);
        if (rem > half || (rem == half && (h & 1u))) ++h;
        return std::uint16_t(sign | h);
    }
    std::uint32_t h = ((mag - 0x38000000u) >> 13);
    std::uint32_t rem = mag & 0x1fffu;
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1u))) ++h;
    return std::uint16_t(sign | h);
}

float halfToFloat(std::uint16_t h) {
    std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    std::uint32_t exp = (h >> 10) & 0x1fu, man = h & 0x3ffu;
    if (exp == 0) {
        float v = std::ldexp(float(man), -24);
        return sign ? -v : v;
    }
    if (exp == 31) return std::bit_cast<float>(sign | 0x7f800000u | (man << 13));
    return std::bit_cast<float>(sign | ((exp + 112) << 23) | (man << 13));
}

std::vector<std::uint16_t> renderRGBAh(const Image& img) {
    std::vector<std::uint16_t> out;
    if (img.empty()) return out;
    const int w = img.width();
    out.resize(img.pixelCount() * 4);
    forEachRowBand(img.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* s = img.row(y);
            std::uint16_t* d = out.data() + std::size_t(y) * w * 4;
            for (int i = 0; i < w * 4; ++i) d[i] = floatToHalf(s[i]);
        }
    });
    return out;
}

namespace {
// The processor's own conversions round to nearest even like floatToHalf and
// keep subnormals, so they give the same values eight at a time.
ORV_AVX2_F16C int roundThroughHalfWide(const float* s, float* d, int n) {
    const int whole = n - n % 8;
    for (int i = 0; i < whole; i += 8)
        _mm256_storeu_ps(d + i, _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(s + i), _MM_FROUND_TO_NEAREST_INT)));
    return whole;
}

// Every value of `img` through half precision into `out` (which may be img).
void roundThroughHalf(const Image& img, Image& out) {
    const int n = img.width() * 4;
    const bool wide = simd::haveAvx2F16c();
    forEachRowBand(img.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* s = img.row(y);
            float* d = out.row(y);
            for (int i = wide ? roundThroughHalfWide(s, d, n) : 0; i < n; ++i) d[i] = halfToFloat(floatToHalf(s[i]));
        }
    });
}

}  // namespace

std::optional<Image> bakeRGBAh(const Image& img) {
    if (img.empty()) return std::nullopt;
    Image out(img.width(), img.height());
    roundThroughHalf(img, out);
    return out;
}

std::optional<Image> bakeRGBAh(Image&& img) {
    if (img.empty()) return std::nullopt;
    if (!img.ownsPixelsAlone()) return bakeRGBAh(std::as_const(img));
    roundThroughHalf(img, img);
    img.extentX = img.extentY = 0;
    return std::move(img);
}

}  // namespace orv::imaging
