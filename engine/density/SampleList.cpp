#include "engine/density/SampleList.h"

#include <algorithm>
#include <array>
#include <memory>

#include <tbb/blocked_range.h>

namespace orv::engine::density_detail {

namespace {

// A band of rows holds about this many samples: enough work for a task,
// small enough that a large list keeps every core busy.
constexpr std::size_t kBandSamples = 16384;

// Digits of the key below the top one, most significant first; after the
// last, the keys left in a bucket are all equal.
constexpr int kLevels = 4;
constexpr std::array<int, kLevels> kShift = {SampleList::kTopShift, 12, 4, 0};
constexpr std::array<int, kLevels> kBits = {32 - SampleList::kTopShift, 8, 8, 4};
constexpr std::size_t kMostBuckets = 256;  // below the top digit

// Buckets this small are finished by comparison.
constexpr std::size_t kCompareUpTo = 2048;

struct Query {
    std::size_t rank;  // in the ascending order of the keys being looked into
    std::size_t slot;  // where its answer goes
};

std::size_t digitOf(std::uint32_t key, int level) { return (key >> kShift[level]) & ((1u << kBits[level]) - 1); }

// Answers `queries` (ascending by rank) from `keys`, whose digits above
// `level` are all equal. Reorders keys.
void resolve(std::span<std::uint32_t> keys, std::span<Query> queries, int level, std::span<float> out) {
    if (queries.empty()) return;
    if (level == kLevels || keys.size() <= kCompareUpTo) {
        // Each selection leaves everything after its place at least as
        // large, so the next (higher) rank is looked for only there.
        auto from = keys.begin();
        for (const Query& q : queries) {
            const auto nth = keys.begin() + std::ptrdiff_t(q.rank);
            if (level < kLevels && nth >= from) {
                std::nth_element(from, nth, keys.end());
                from = nth + 1;
            }
            out[q.slot] = fromOrderedKey(*nth);
        }
        return;
    }
    const std::size_t buckets = std::size_t(1) << kBits[level];
    std::array<std::size_t, kMostBuckets> start{};
    for (std::uint32_t k : keys) ++start[digitOf(k, level)];
    // Keys that all share this digit need no moving.
    if (start[digitOf(keys[0], level)] == keys.size()) return resolve(keys, queries, level + 1, out);
    std::size_t at = 0;
    for (std::size_t d = 0; d < buckets; ++d) {
        const std::size_t here = start[d];
        start[d] = at;
        at += here;
    }
    const auto scratch = std::make_unique_for_overwrite<std::uint32_t[]>(keys.size());
    const std::span sorted(scratch.get(), keys.size());
    std::array<std::size_t, kMostBuckets> cursor = start;
    for (std::uint32_t k : keys) sorted[cursor[digitOf(k, level)]++] = k;

    // Each bucket's queries, with their ranks made relative to the bucket.
    std::size_t q0 = 0;
    while (q0 < queries.size()) {
        const std::size_t d = digitOf(sorted[queries[q0].rank], level);
        const std::size_t begin = start[d], end = cursor[d];
        std::size_t q1 = q0;
        while (q1 < queries.size() && queries[q1].rank < end) queries[q1++].rank -= begin;
        resolve(sorted.subspan(begin, end - begin), queries.subspan(q0, q1 - q0), level + 1, out);
        q0 = q1;
    }
}

}  // namespace

std::vector<SampleList::Band> SampleList::bandsOf(int rows, int cols) {
    std::vector<Band> bands;
    const int bandRows = int(std::max<std::size_t>(1, kBandSamples / std::size_t(cols)));
    for (int r = 0; r < rows; r += bandRows)
        bands.push_back({r, std::min(rows, r + bandRows), std::size_t(r) * std::size_t(cols), 0});
    return bands;
}

void SampleList::layOut(int rows, int cols) {
    bands_ = bandsOf(rows, cols);
    keys_ = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(rows) * std::size_t(cols));
    bandCounts_ = std::make_unique_for_overwrite<std::uint32_t[]>(bands_.size() * 2 * kTopBuckets);
}

void SampleList::countBuckets() {
    // Totals per bucket over the bands (each band's two counts already
    // added), in parallel over ranges of buckets; then where each starts.
    bucketStart_.assign(kTopBuckets + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kTopBuckets, 512), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t b = 0; b < bands_.size(); ++b) {
            const std::uint32_t* counts = bucketCounts(b);
            for (std::size_t d = r.begin(); d < r.end(); ++d) bucketStart_[d + 1] += counts[d];
        }
    });
    for (std::size_t d = 0; d < kTopBuckets; ++d) bucketStart_[d + 1] += bucketStart_[d];
    size_ = bucketStart_[kTopBuckets];
}

std::vector<std::vector<float>> SampleList::rankedTogether(std::span<const SampleList* const> lists,
                                                           std::span<const std::span<const std::size_t>> indices) {
    // Per list: its queries by rank, and the top buckets asked about, each
    // with its run of queries and its place in `gathered`.
    struct Asked {
        std::size_t list, bucket, at, size, q0, q1;
    };
    struct Plan {
        std::vector<Query> queries;
        std::vector<int> slotOf;  // bucket -> index in `asked`, or -1
        std::vector<std::size_t> cursor;  // bands × its asked buckets
        std::size_t firstAsked = 0, askedCount = 0;
    };
    const std::size_t nLists = lists.size();
    std::vector<std::vector<float>> out(nLists);
    std::vector<Plan> plans(nLists);
    std::vector<Asked> asked;
    std::size_t gatheredSize = 0;
    for (std::size_t l = 0; l < nLists; ++l) {
        const SampleList& list = *lists[l];
        Plan& plan = plans[l];
        out[l].assign(indices[l].size(), 0.0f);
        if (list.size_ == 0) continue;
        for (std::size_t i = 0; i < indices[l].size(); ++i)
            plan.queries.push_back({std::min(indices[l][i], list.size_ - 1), i});
        std::sort(plan.queries.begin(), plan.queries.end(), [](const Query& a, const Query& b) { return a.rank < b.rank; });
        plan.slotOf.assign(kTopBuckets, -1);
        plan.firstAsked = asked.size();
        const auto& starts = list.bucketStart_;
        for (std::size_t q = 0; q < plan.queries.size();) {
            const std::size_t d =
                std::size_t(std::upper_bound(starts.begin(), starts.end(), plan.queries[q].rank) - starts.begin()) - 1;
            Asked a{l, d, gatheredSize, starts[d + 1] - starts[d], q, q};
            while (a.q1 < plan.queries.size() && plan.queries[a.q1].rank < starts[d + 1])
                plan.queries[a.q1++].rank -= starts[d];
            plan.slotOf[d] = int(asked.size() - plan.firstAsked);
            asked.push_back(a);
            gatheredSize += a.size;
            q = a.q1;
        }
        plan.askedCount = asked.size() - plan.firstAsked;
        // Each band copies its keys of the asked buckets to its own places
        // in them, after those of the bands before it.
        const std::size_t nBands = list.bands_.size();
        plan.cursor.resize(nBands * plan.askedCount);
        for (std::size_t a = 0; a < plan.askedCount; ++a) {
            std::size_t at = asked[plan.firstAsked + a].at;
            for (std::size_t b = 0; b < nBands; ++b) {
                plan.cursor[b * plan.askedCount + a] = at;
                at += list.bandCounts_[b * 2 * kTopBuckets + asked[plan.firstAsked + a].bucket];
            }
        }
    }

    const auto gatheredKeys = std::make_unique_for_overwrite<std::uint32_t[]>(gatheredSize);
    const std::span gathered(gatheredKeys.get(), gatheredSize);
    std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (list, band)
    for (std::size_t l = 0; l < nLists; ++l)
        if (plans[l].askedCount > 0)
            for (std::size_t b = 0; b < lists[l]->bands_.size(); ++b) tasks.emplace_back(l, b);
    tbb::parallel_for(std::size_t(0), tasks.size(), [&](std::size_t t) {
        const auto [l, b] = tasks[t];
        const SampleList& list = *lists[l];
        Plan& plan = plans[l];
        std::size_t* next = plan.cursor.data() + b * plan.askedCount;
        const int* slotOf = plan.slotOf.data();
        const std::uint32_t* keys = list.keys_.get() + list.bands_[b].begin;
        for (std::size_t i = 0, n = list.bands_[b].count; i < n; ++i) {
            const int slot = slotOf[keys[i] >> kTopShift];
            if (slot >= 0) gathered[next[slot]++] = keys[i];
        }
    });
    tbb::parallel_for(std::size_t(0), asked.size(), [&](std::size_t a) {
        const Asked& x = asked[a];
        resolve(gathered.subspan(x.at, x.size), std::span(plans[x.list].queries).subspan(x.q0, x.q1 - x.q0), 1,
                out[x.list]);
    });
    return out;
}

}  // namespace orv::engine::density_detail
