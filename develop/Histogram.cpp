/*
 * Counts sampled pixels of an 8-bit RGBA bitmap into 256-bin red, green, blue and luminance
 * tables, then turns them into JSON. Sampled rows are split into bands that are counted in
 * parallel. Each band fills its own local tables, which are merged into the result under one
 * mutex.
 */
#include "develop/Histogram.h"

#include <algorithm>
#include <mutex>

#include "imaging/Parallel.h"

namespace bj = boost::json;

namespace orv::develop {

std::optional<Histogram> histogram(const Bitmap8View& bm, int paso) {
    if (bm.width <= 0 || bm.height <= 0) return std::nullopt;
    // The last row needs only width*4 bytes, not a full stride: for width 10, height 3 and stride
    // 48, 48*2 + 40 = 136 bytes are enough.
    const std::size_t rowBytes = bm.rowBytes ? bm.rowBytes : std::size_t(bm.width) * 4;
    if (rowBytes < std::size_t(bm.width) * 4) return std::nullopt;
    if (bm.bytes.size() < rowBytes * std::size_t(bm.height - 1) + std::size_t(bm.width) * 4) return std::nullopt;

    Histogram out;
    out.paso = std::max(1, paso);
    const int step = out.paso;
    // Every step-th row and column is sampled, starting at 0: height 10 with step 3 samples rows
    // 0, 3, 6 and 9, so rows is 4.
    const int rows = (bm.height + step - 1) / step;  // sampled rows
    std::mutex mu;
    imaging::forEachRowBand(rows, [&](int i0, int i1) {
        Histogram local;
        for (int i = i0; i < i1; ++i) {
            const std::uint8_t* p = bm.bytes.data() + std::size_t(i) * step * rowBytes;
            for (int x = 0; x < bm.width; x += step, p += std::size_t(step) * 4) {
                ++local.r[p[0]];
                ++local.g[p[1]];
                ++local.b[p[2]];
                ++local.l[luminanceByte(p[0], p[1], p[2])];
                ++local.total;
            }
        }
        std::lock_guard lk(mu);
        for (int k = 0; k < 256; ++k) {
            out.r[k] += local.r[k];
            out.g[k] += local.g[k];
            out.b[k] += local.b[k];
            out.l[k] += local.l[k];
        }
        out.total += local.total;
    }, 64);
    if (out.total == 0) return std::nullopt;
    return out;
}

bj::object histogramJSON(const Histogram& h) {
    auto list = [](const std::array<std::uint32_t, 256>& c) {
        bj::array a;
        a.reserve(256);
        for (std::uint32_t v : c) a.emplace_back(std::uint64_t(v));
        return a;
    };
    bj::object o;
    o["r"] = list(h.r);
    o["g"] = list(h.g);
    o["b"] = list(h.b);
    o["l"] = list(h.l);
    o["total"] = h.total;
    o["paso"] = h.paso;
    return o;
}

std::optional<bj::object> histogramaJSON(const Bitmap8View& bitmap, int paso) {
    auto h = histogram(bitmap, paso);
    if (!h) return std::nullopt;
    return histogramJSON(*h);
}

}  // namespace orv::develop
