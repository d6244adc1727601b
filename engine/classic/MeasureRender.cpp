#include "engine/classic/MeasureRender.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/Parallel.h"

namespace orv::engine::classic {

using imaging::Image;

namespace {

// For each output index along one axis, the covered source indices with
// their coverage weights (summing to 1).
struct Taps {
    std::vector<int> first, count;
    std::vector<float> weight;  // count[i] entries from offset[i]
    std::vector<int> offset;
};

// `step` source pixels per output pixel, from source index 0.
Taps areaTaps(int srcN, int dstN, double step) {
    Taps t;
    for (int i = 0; i < dstN; ++i) {
        const double a = std::min(double(srcN) - 1e-9, i * step), b = std::min(double(srcN), (i + 1) * step);
        const int s0 = int(std::floor(a)), s1 = std::min(srcN, int(std::ceil(b)));
        t.first.push_back(s0);
        t.offset.push_back(int(t.weight.size()));
        t.count.push_back(std::max(0, s1 - s0));
        for (int s = s0; s < s1; ++s) {
            const double cover = std::min(b, s + 1.0) - std::max(a, double(s));
            t.weight.push_back(float(cover / (b - a)));
        }
    }
    return t;
}

}  // namespace

double measureScale(int width, int height, int side) {
    if (width <= 0 || height <= 0) return 1.0;
    return std::min({1.0, double(side) / width, double(side) / height});
}

namespace {

// `src` averaged onto w × h pixels of `step` source pixels each.
Image resampleArea(const Image& src, int w, int h, double step) {
    if (src.empty() || w <= 0 || h <= 0) return {};
    if (step == 1.0 && w == src.width() && h == src.height()) return src;
    const Taps tx = areaTaps(src.width(), w, step), ty = areaTaps(src.height(), h, step);
    Image out(w, h);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        std::vector<float> acc(std::size_t(src.width()) * 4);
        for (int y = y0; y < y1; ++y) {
            // Vertical first: each output row reads its own source rows once.
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int k = 0; k < ty.count[y]; ++k) {
                const float wy = ty.weight[ty.offset[y] + k];
                const float* s = src.row(ty.first[y] + k);
                for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += wy * s[i];
            }
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                float px[4] = {0, 0, 0, 0};
                for (int k = 0; k < tx.count[x]; ++k) {
                    const float wx = tx.weight[tx.offset[x] + k];
                    const float* a = acc.data() + std::size_t(tx.first[x] + k) * 4;
                    for (int c = 0; c < 4; ++c) px[c] += wx * a[c];
                }
                for (int c = 0; c < 4; ++c) o[4 * x + c] = px[c];
            }
        }
    }, 1);
    return out;
}

}  // namespace

ScaledRender renderScaled(const Image& full, double scale) {
    if (full.empty() || !(scale > 0)) return {};
    const int w = int(full.width() * scale), h = int(full.height() * scale);
    return {resampleArea(full, w, h, 1.0 / scale), scale};
}

ScaledRender rescaled(const ScaledRender& from, int fullW, int fullH, double scale) {
    if (from.image.empty() || !(scale > 0) || !(from.scale > 0)) return {};
    const int w = int(fullW * scale), h = int(fullH * scale);
    return {resampleArea(from.image, std::min(w, from.image.width()), std::min(h, from.image.height()),
                         from.scale / scale), scale};
}

Image quantize8(const Image& src) {
    Image out(src.width(), src.height());
    for (int y = 0; y < src.height(); ++y) {
        const float* s = src.row(y);
        float* o = out.row(y);
        for (int i = 0; i < src.width() * 4; ++i) {
            const float v = std::fmin(std::fmax(s[i], 0.0f), 1.0f);  // NaN becomes 0
            o[i] = std::nearbyint(v * 255.0f);
        }
    }
    return out;
}

}  // namespace orv::engine::classic
