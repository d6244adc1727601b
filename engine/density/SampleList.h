#pragma once
// A list of samples gathered in parallel, and its exact order statistics:
// the element at index k of the ascending order, the very one a sort would
// put there. The analysis asks a few dozen of these of lists of a few hundred
// thousand samples; sorting each list was most of its time. Here the samples
// are bucketed on the top bits of their bit patterns while they are
// gathered, and only the buckets that hold an asked-for index are looked
// into, again by buckets on the next bits, until what is left is small
// enough to sort.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "engine/density/Percentile.h"

namespace orv::engine::density_detail {

// IEEE 754 order as unsigned integer order: positive numbers get their sign
// bit set, negative ones have every bit flipped (larger magnitude, smaller key).
inline std::uint32_t orderedKey(float v) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    return u & 0x80000000u ? ~u : u | 0x80000000u;
}

inline float fromOrderedKey(std::uint32_t k) {
    return std::bit_cast<float>(k & 0x80000000u ? k & 0x7FFFFFFFu : ~k);
}

class SampleList {
public:
    static constexpr int kTopShift = 20;  // the first buckets: the top 12 bits
    static constexpr std::size_t kTopBuckets = std::size_t(1) << (32 - kTopShift);

    SampleList() = default;

    // The samples of `rows` rows of `cols` values: fillRow(row, out) writes
    // the `cols` values of `row`, a NaN leaving its place out of the list.
    // Rows are filled in parallel, in bands fixed by the shape alone.
    template <class FillRow>
    static SampleList gather(int rows, int cols, FillRow&& fillRow) {
        return std::move(gatherLists<1>(rows, cols, [&](int r, const std::array<float*, 1>& out) { fillRow(r, out[0]); })[0]);
    }

    // K lists in one pass: fillRows(row, out) writes the `cols` values of
    // each list's row `row` to out[0] ... out[K - 1].
    template <std::size_t K, class FillRows>
    static std::array<SampleList, K> gatherLists(int rows, int cols, FillRows&& fillRows);

    std::size_t size() const { return size_; }

    // The element at fractionIndex(size, f) of each of K lists filled as by
    // gatherLists, and each list's size, without keeping the lists: a first
    // look at every 16th row sets a floor, and a pass over all rows keeps
    // only the keys from the floor up (all of them in the rare case the
    // floor was above the element), so fillRows must give the same values
    // every time. For one high fraction of long lists, as the 99.5th
    // percentile, a fraction of the work of gathering them. 0 for an empty
    // list.
    template <std::size_t K>
    struct Fractions {
        std::array<float, K> value{};
        std::array<std::size_t, K> size{};
    };
    template <std::size_t K, class FillRows>
    static Fractions<K> fractionOfRows(int rows, int cols, double f, FillRows&& fillRows);

    // The elements at `indices` of the ascending order, each index limited
    // to the last one; zeros for an empty list.
    std::vector<float> ranked(std::span<const std::size_t> indices) const {
        const SampleList* self = this;
        return rankedTogether(std::span(&self, 1), std::span(&indices, 1))[0];
    }
    // The same for several lists in one go: out[k] holds the elements of
    // lists[k] at indices[k].
    static std::vector<std::vector<float>> rankedTogether(std::span<const SampleList* const> lists,
                                                          std::span<const std::span<const std::size_t>> indices);
    float ranked(std::size_t index) const { return ranked(std::span(&index, 1))[0]; }
    // The element at fractionIndex(size(), f).
    float fraction(double f) const { return ranked(fractionIndex(size_, f)); }

private:
    struct Band {
        int row0 = 0, row1 = 0;
        std::size_t begin = 0, count = 0;  // its keys: keys_[begin, begin + count)
    };

    void layOut(int rows, int cols);
    // Bands of rows of about kBandSamples samples, fixed by the shape.
    static std::vector<Band> bandsOf(int rows, int cols);
    // Appends the keys of the `cols` values of `row` that are numbers to
    // keys[n...] and counts them by top bucket (even and odd columns
    // apart); the new n.
    static std::size_t appendRow(const float* row, int cols, std::uint32_t* keys, std::size_t n, std::uint32_t* counts) {
        std::uint32_t* odd = counts + kTopBuckets;
        int x = 0;
        for (; x + 1 < cols; x += 2) {
            const float v0 = row[x], v1 = row[x + 1];
            if (v0 == v0) {
                const std::uint32_t key = orderedKey(v0);
                keys[n++] = key;
                ++counts[key >> kTopShift];
            }
            if (v1 == v1) {
                const std::uint32_t key = orderedKey(v1);
                keys[n++] = key;
                ++odd[key >> kTopShift];
            }
        }
        if (x < cols && row[x] == row[x]) {
            const std::uint32_t key = orderedKey(row[x]);
            keys[n++] = key;
            ++counts[key >> kTopShift];
        }
        return n;
    }
    void countBuckets();
    // A band's counts per top bucket, kept twice (even and odd columns).
    std::uint32_t* bucketCounts(std::size_t band) { return bandCounts_.get() + band * 2 * kTopBuckets; }

    // Working memory of a few megabytes, from the C heap, which keeps it for
    // the next list: no system call on the way in or out.
    std::unique_ptr<std::uint32_t[]> keys_;
    std::vector<Band> bands_;
    std::unique_ptr<std::uint32_t[]> bandCounts_;  // bands × 2 × kTopBuckets, each band's set by its task
    std::vector<std::size_t> bucketStart_;     // kTopBuckets + 1 starts in the ascending order
    std::size_t size_ = 0;
};

template <std::size_t K, class FillRows>
std::array<SampleList, K> SampleList::gatherLists(int rows, int cols, FillRows&& fillRows) {
    std::array<SampleList, K> lists;
    if (rows <= 0 || cols <= 0) return lists;
    for (SampleList& s : lists) s.layOut(rows, cols);
    tbb::parallel_for(std::size_t(0), lists[0].bands_.size(), [&](std::size_t b) {
        std::vector<float> buffer(K * std::size_t(cols), 0.0f);
        std::array<float*, K> out;
        for (std::size_t k = 0; k < K; ++k) out[k] = buffer.data() + k * std::size_t(cols);
        std::array<std::size_t, K> n{};
        const Band& band = lists[0].bands_[b];
        std::array<std::uint32_t*, K> keys, counts;
        for (std::size_t k = 0; k < K; ++k) {
            keys[k] = lists[k].keys_.get() + band.begin;
            counts[k] = lists[k].bucketCounts(b);
            std::fill_n(counts[k], 2 * kTopBuckets, 0u);
        }
        for (int r = band.row0; r < band.row1; ++r) {
            fillRows(r, out);
            // One list's row at a time, its place and count pointers held
            // in registers. Neighbouring samples often share a bucket:
            // alternating between two counts keeps one count's increments
            // from waiting on each other.
            for (std::size_t k = 0; k < K; ++k)
                n[k] = appendRow(out[k], cols, keys[k], n[k], counts[k]);
        }
        for (std::size_t k = 0; k < K; ++k) {
            lists[k].bands_[b].count = n[k];
            for (std::size_t d = 0; d < kTopBuckets; ++d) counts[k][d] += counts[k][kTopBuckets + d];
        }
    });
    for (SampleList& s : lists) s.countBuckets();
    return lists;
}

template <std::size_t K, class FillRows>
SampleList::Fractions<K> SampleList::fractionOfRows(int rows, int cols, double f, FillRows&& fillRows) {
    Fractions<K> out;
    if (rows <= 0 || cols <= 0) return out;
    const auto eachRow = [&](int r0, int r1, int step, auto&& perRow) {
        std::vector<float> buffer(K * std::size_t(cols), 0.0f);
        std::array<float*, K> values;
        for (std::size_t k = 0; k < K; ++k) values[k] = buffer.data() + k * std::size_t(cols);
        for (int r = r0; r < r1; r += step) {
            fillRows(r, values);
            for (std::size_t k = 0; k < K; ++k) perRow(k, values[k]);
        }
    };
    // A floor per list below which the element very likely is not: the
    // key at a lower fraction of every 16th row.
    std::array<std::uint32_t, K> floor{};
    {
        std::array<std::vector<std::uint32_t>, K> sampled;
        eachRow(0, rows, 16, [&](std::size_t k, const float* v) {
            for (int x = 0; x < cols; ++x)
                if (v[x] == v[x]) sampled[k].push_back(orderedKey(v[x]));
        });
        const double lower = std::max(0.0, 1.0 - 3.0 * (1.0 - f));
        tbb::parallel_for(std::size_t(0), K, [&](std::size_t k) {
            auto& s = sampled[k];
            if (s.empty()) return;
            const auto at = s.begin() + std::ptrdiff_t(fractionIndex(s.size(), lower));
            std::nth_element(s.begin(), at, s.end());
            floor[k] = *at;
        });
    }
    // Every list's size and its keys from the floor up: the element is among
    // them when they are at least as many as the places from it to the end.
    const std::vector<Band> bands = bandsOf(rows, cols);
    struct Picked {
        std::array<std::size_t, K> count{};
        std::array<std::vector<std::uint32_t>, K> keys;
    };
    const auto pick = [&](const std::array<std::uint32_t, K>& from) {
        tbb::enumerable_thread_specific<Picked> threadPicked;
        tbb::parallel_for(std::size_t(0), bands.size(), [&](std::size_t b) {
            Picked& mine = threadPicked.local();
            eachRow(bands[b].row0, bands[b].row1, 1, [&](std::size_t k, const float* v) {
                // Counted in a loop the compiler vectorises; most rows
                // have nothing from the floor up to pick.
                std::uint32_t n = 0, above = 0;
                for (int x = 0; x < cols; ++x) {
                    const bool number = v[x] == v[x];
                    n += number;
                    above += number & (orderedKey(v[x]) >= from[k]);
                }
                mine.count[k] += n;
                if (above == 0) return;
                for (int x = 0; x < cols; ++x)
                    if (v[x] == v[x] && orderedKey(v[x]) >= from[k]) mine.keys[k].push_back(orderedKey(v[x]));
            });
        });
        Picked all;
        tbb::parallel_for(std::size_t(0), K, [&](std::size_t k) {
            for (Picked& p : threadPicked) {
                all.count[k] += p.count[k];
                all.keys[k].insert(all.keys[k].end(), p.keys[k].begin(), p.keys[k].end());
            }
        });
        return all;
    };
    Picked picked = pick(floor);
    std::array<bool, K> found{};
    tbb::parallel_for(std::size_t(0), K, [&](std::size_t k) {
        const std::size_t n = picked.count[k], m = picked.keys[k].size();
        out.size[k] = n;
        const std::size_t at = fractionIndex(n, f);
        if (n == 0 || at + m < n) return;
        auto& keys = picked.keys[k];
        const auto it = keys.begin() + std::ptrdiff_t(at - (n - m));
        std::nth_element(keys.begin(), it, keys.end());
        out.value[k] = fromOrderedKey(*it);
        found[k] = true;
    });
    // A floor above the element (a bright few the rows read first missed):
    // every key is picked.
    if (std::all_of(found.begin(), found.end(), [](bool b) { return b; }) ||
        std::all_of(out.size.begin(), out.size.end(), [](std::size_t n) { return n == 0; }))
        return out;
    picked = pick({});
    tbb::parallel_for(std::size_t(0), K, [&](std::size_t k) {
        if (found[k] || picked.count[k] == 0) return;
        auto& keys = picked.keys[k];
        const auto it = keys.begin() + std::ptrdiff_t(fractionIndex(keys.size(), f));
        std::nth_element(keys.begin(), it, keys.end());
        out.value[k] = fromOrderedKey(*it);
    });
    return out;
}

}  // namespace orv::engine::density_detail
