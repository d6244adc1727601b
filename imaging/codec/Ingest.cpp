#include "imaging/codec/Internal.h"

#include "imaging/Log.h"
#include "imaging/Parallel.h"

namespace orv::imaging::codec {

bool acceptableSize(std::int64_t w, std::int64_t h, const std::string& what) {
    if (w <= 0 || h <= 0) {
        logReason(what + ": no pixels (" + std::to_string(w) + " x " + std::to_string(h) + ")");
        return false;
    }
    if (w * h > kMaxPixels) {
        logReason(what + ": " + std::to_string(w) + " x " + std::to_string(h) + " is over the pixel limit");
        return false;
    }
    return true;
}

namespace {

// Colour samples either scaled or looked up in `table` (indexed by the stored
// code); alpha always scaled.
template <class T, bool kTable>
void ingestBand(Image& img, int y0, int r0, int r1, const T* src, std::size_t rowStride, int channels,
                int alphaIndex, float scale, const float* table) {
    const int w = img.width();
    const auto colour = [&](T v) {
        if constexpr (kTable) return table[v];
        else return float(v) * scale;
    };
    for (int r = r0; r < r1; ++r) {
        const T* s = src + std::size_t(r) * rowStride;
        float* d = img.row(y0 + r);
        switch (channels) {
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
                if (!kTable && channels == 4 && alphaIndex == 3) {
                    for (int i = 0; i < 4 * w; ++i) d[i] = float(s[i]) * scale;
                    break;
                }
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
    forEachRowBand(rows, [&](int r0, int r1) {
        ingestBand<T, kTable>(img, y0, r0, r1, src, rowStride, channels, alphaIndex, scale, table);
    }, 8);
}

}  // namespace

template <class T>
void ingestRows(Image& img, int y0, int rows, const T* src, std::size_t rowStride, int channels, int alphaIndex,
                float scale) {
    ingestImpl<T, false>(img, y0, rows, src, rowStride, channels, alphaIndex, scale, nullptr);
}

template <class T>
void ingestRowsInBand(Image& img, int y0, int rows, const T* src, std::size_t rowStride, int channels,
                      int alphaIndex, float scale) {
    ingestBand<T, false>(img, y0, 0, rows, src, rowStride, channels, alphaIndex, scale, nullptr);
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

template void ingestRowsInBand<std::uint8_t>(Image&, int, int, const std::uint8_t*, std::size_t, int, int, float);
template void ingestRows<std::uint8_t>(Image&, int, int, const std::uint8_t*, std::size_t, int, int, float);
template void ingestRows<std::uint16_t>(Image&, int, int, const std::uint16_t*, std::size_t, int, int, float);
template void ingestRows<float>(Image&, int, int, const float*, std::size_t, int, int, float);

}  // namespace orv::imaging::codec
