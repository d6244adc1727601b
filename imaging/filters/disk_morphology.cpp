#include "imaging/filters/disk_morphology.h"

#include "imaging/simd/Avx2.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace orv::imaging::filters {

namespace {

struct MinOf {
    static float of(float a, float b) { return b < a ? b : a; }
};
struct MaxOf {
    static float of(float a, float b) { return b > a ? b : a; }
};

// Half-width of the disk's row at each |dy| ≤ ⌊r⌋, by the same test as the
// disk's own offsets.
std::vector<int> rowHalfWidths(double r) {
    const int R = int(std::floor(r));
    std::vector<int> hw(std::size_t(R) + 1);
    for (int dy = 0; dy <= R; ++dy) {
        int x = int(std::floor(std::sqrt(std::max(r * r - double(dy) * dy, 0.0))));
        while (x > 0 && double(x) * x + double(dy) * dy > r * r) --x;
        while ((x + 1.0) * (x + 1.0) + double(dy) * dy <= r * r) ++x;
        hw[std::size_t(dy)] = x;
    }
    return hw;
}

// Scratch kept per thread: the widened row being reduced and the run
// extremes of the widths the disk uses, for every row the rectangle reads.
struct Scratch {
    std::vector<float> a, b, runs;
};
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

template <class Op>
[[gnu::always_inline]] inline void extremeRect(const PlaneRef& src, double r, PixelRect out, float* dst,
                                               std::size_t dstStride) {
    const int ch = src.channels;
    const std::size_t rowFloats = std::size_t(out.w) * ch;
    const std::vector<int> hw = rowHalfWidths(r);
    const int R = int(hw.size()) - 1;
    // Index of each used width among the stored ones.
    std::vector<int> slot(std::size_t(hw[0]) + 1, -1);
    int slots = 0;
    for (int k : hw)
        if (slot[std::size_t(k)] < 0) slot[std::size_t(k)] = slots++;

    const int sx0 = std::max(out.x - hw[0], 0), sx1 = std::min(out.x + out.w + hw[0], src.width);
    const int ry0 = std::max(out.y - R, 0), ry1 = std::min(out.y + out.h + R, src.height);
    const std::size_t n = std::size_t(sx1 - sx0) * ch, skip = std::size_t(out.x - sx0) * ch;
    Scratch& s = scratch();
    s.a.resize(n);
    s.b.resize(n);
    // Whole widened rows are kept, so each width is made straight into its
    // place from the one before (read from the source itself for width 0):
    // nothing is copied but the rows of widths the disk does not use.
    s.runs.resize(std::size_t(ry1 - ry0) * slots * n);

    for (int y = ry0; y < ry1; ++y) {
        const float* cur = src.data + std::size_t(y) * src.stride + std::size_t(sx0) * ch;
        float* store = &s.runs[std::size_t(y - ry0) * slots * n];
        if (slot[0] >= 0) std::memcpy(store + std::size_t(slot[0]) * n, cur, n * sizeof(float));
        for (int k = 0; k < hw[0]; ++k) {
            // cur holds the extreme over [x − k, x + k] clamped to the
            // widened row; its ends are image edges or lie far enough out
            // that the rectangle never reads what the clamp changes.
            float* nxt = slot[std::size_t(k) + 1] >= 0 ? store + std::size_t(slot[std::size_t(k) + 1]) * n
                                                       : (cur == s.a.data() ? s.b.data() : s.a.data());
            const std::size_t m = n;
            if (m <= std::size_t(ch)) {
                std::memcpy(nxt, cur, m * sizeof(float));
            } else if (k == 0) {
                for (int c = 0; c < ch; ++c) nxt[c] = Op::of(cur[c], cur[c + ch]);
                for (std::size_t i = ch; i < m - ch; ++i) nxt[i] = Op::of(Op::of(cur[i - ch], cur[i]), cur[i + ch]);
                for (std::size_t i = m - ch; i < m; ++i) nxt[i] = Op::of(cur[i - ch], cur[i]);
            } else {
                // [x − 1 − k, x − 1 + k] ∪ [x + 1 − k, x + 1 + k] = [x − k − 1, x + k + 1].
                for (int c = 0; c < ch; ++c) nxt[c] = Op::of(cur[c], cur[c + ch]);
                for (std::size_t i = ch; i < m - ch; ++i) nxt[i] = Op::of(cur[i - ch], cur[i + ch]);
                for (std::size_t i = m - ch; i < m; ++i) nxt[i] = Op::of(cur[i - ch], cur[i]);
            }
            cur = nxt;
        }
    }

    for (int y = out.y; y < out.y + out.h; ++y) {
        float* o = dst + std::size_t(y - out.y) * dstStride;
        auto runRow = [&](int dy) {
            const int yy = std::clamp(y + dy, 0, src.height - 1);
            return &s.runs[(std::size_t(yy - ry0) * slots + slot[std::size_t(hw[std::size_t(std::abs(dy))])]) * n + skip];
        };
        if (R == 0) {
            std::memcpy(o, runRow(0), rowFloats * sizeof(float));
            continue;
        }
        // The centre row folded into the first pair: the same operations in
        // the same order as starting from a copy of it.
        {
            const float* centre = runRow(0);
            const float* up = runRow(-1);
            const float* down = runRow(1);
            for (std::size_t i = 0; i < rowFloats; ++i) o[i] = Op::of(Op::of(centre[i], up[i]), down[i]);
        }
        for (int dy = 2; dy <= R; ++dy) {
            const float* up = runRow(-dy);
            const float* down = runRow(dy);
            for (std::size_t i = 0; i < rowFloats; ++i) o[i] = Op::of(Op::of(o[i], up[i]), down[i]);
        }
    }
}

// Each built for AVX2 beside the baseline: the same exact values.
ORV_AVX2_CLONES void minRect(const PlaneRef& src, double r, PixelRect out, float* dst, std::size_t dstStride) {
    extremeRect<MinOf>(src, r, out, dst, dstStride);
}
ORV_AVX2_CLONES void maxRect(const PlaneRef& src, double r, PixelRect out, float* dst, std::size_t dstStride) {
    extremeRect<MaxOf>(src, r, out, dst, dstStride);
}

}  // namespace

void diskExtremeRect(const PlaneRef& src, double r, Extreme e, PixelRect out, float* dst, std::size_t dstStride) {
    if (out.w <= 0 || out.h <= 0) return;
    if (!(r >= 1)) {
        for (int y = 0; y < out.h; ++y)
            std::memcpy(dst + std::size_t(y) * dstStride,
                        src.data + std::size_t(out.y + y) * src.stride + std::size_t(out.x) * src.channels,
                        std::size_t(out.w) * src.channels * sizeof(float));
        return;
    }
    if (e == Extreme::Min) minRect(src, r, out, dst, dstStride);
    else maxRect(src, r, out, dst, dstStride);
}

void diskExtreme(const PlaneRef& src, double r, Extreme e, float* dst, std::size_t dstStride) {
    if (src.width <= 0 || src.height <= 0) return;
    // Tiles about 1024 floats wide and 64 rows high: their widened rows and
    // stored runs stay in the core's cache.
    const int tw = std::max(64, 1024 / std::max(src.channels, 1)), th = 64;
    const int tx = (src.width + tw - 1) / tw, ty = (src.height + th - 1) / th;
    tbb::parallel_for(0, tx * ty, [&](int k) {
        const PixelRect t{(k % tx) * tw, (k / tx) * th, std::min(tw, src.width - (k % tx) * tw),
                          std::min(th, src.height - (k / tx) * th)};
        diskExtremeRect(src, r, e, t, dst + std::size_t(t.y) * dstStride + std::size_t(t.x) * src.channels, dstStride);
    });
}

}  // namespace orv::imaging::filters
