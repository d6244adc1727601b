#pragma once
// A list of samples gathered in parallel, and its exact order statistics:
// the element at index k of the ascending order, the very one a sort would
// put there. The analysis asks a few dozen of these of lists of a few hundred
// thousand samples; sorting each list was most of its time. Here the samples
// are bucketed on the top bits of their bit patterns while they are
// gathered, and only the buckets that hold an asked-for index are looked
// into, again by buckets on the next bits, until what is left is small
// enough to sort.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
            // Neighbouring samples often share a bucket; alternating between
            // the lists and between two counts per list keeps one count's
            // increments from waiting on each other.
            for (int x = 0; x < cols; ++x) {
                const std::size_t way = std::size_t(x & 1) * kTopBuckets;
                for (std::size_t k = 0; k < K; ++k) {
                    const float v = out[k][std::size_t(x)];
                    if (v != v) continue;
                    const std::uint32_t key = orderedKey(v);
                    keys[k][n[k]++] = key;
                    ++counts[k][way + (key >> kTopShift)];
                }
            }
        }
        for (std::size_t k = 0; k < K; ++k) {
            lists[k].bands_[b].count = n[k];
            for (std::size_t d = 0; d < kTopBuckets; ++d) counts[k][d] += counts[k][kTopBuckets + d];
        }
    });
    for (SampleList& s : lists) s.countBuckets();
    return lists;
}

}  // namespace orv::engine::density_detail
