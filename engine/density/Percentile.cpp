#include "engine/density/Percentile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "imaging/PixelMemory.h"

namespace orv::engine::density_detail {

namespace {

// Lists shorter than this sort faster by comparison than by three passes
// over 2048 buckets.
constexpr std::size_t kRadixFrom = 4096;
constexpr int kDigitBits = 11;  // 11 + 11 + 10 bits make the 32 of a float
constexpr std::uint32_t kBuckets = 1u << kDigitBits;
constexpr int kPasses = 3;

// IEEE 754 order as unsigned integer order: positive numbers get their sign
// bit set, negative ones have every bit flipped (larger magnitude, smaller key).
std::uint32_t orderedKey(float v) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    return u & 0x80000000u ? ~u : u | 0x80000000u;
}

float fromOrderedKey(std::uint32_t k) { return std::bit_cast<float>(k & 0x80000000u ? k & 0x7FFFFFFFu : ~k); }

std::uint32_t digit(std::uint32_t key, int pass) { return (key >> (pass * kDigitBits)) & (kBuckets - 1); }

}  // namespace

void sortAscending(std::span<float> v) {
    const std::size_t n = v.size();
    if (n < kRadixFrom || n > UINT32_MAX) {
        std::sort(v.begin(), v.end());
        return;
    }
    imaging::PixelVector<std::uint32_t> keys(n), spare(n);
    std::array<std::array<std::uint32_t, kBuckets>, kPasses> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t k = orderedKey(v[i]);
        keys[i] = k;
        for (int p = 0; p < kPasses; ++p) ++counts[std::size_t(p)][digit(k, p)];
    }
    // Least significant digit first; each pass is stable, so the order of
    // the lower digits survives the higher ones. A digit every key shares
    // (the high bits of a narrow range) needs no pass.
    for (int p = 0; p < kPasses; ++p) {
        auto& count = counts[std::size_t(p)];
        if (count[digit(keys[0], p)] == n) continue;
        std::uint32_t start = 0;
        for (auto& c : count) {
            const std::uint32_t here = c;
            c = start;
            start += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t k = keys[i];
            spare[count[digit(k, p)]++] = k;
        }
        keys.swap(spare);
    }
    for (std::size_t i = 0; i < n; ++i) v[i] = fromOrderedKey(keys[i]);
}

}  // namespace orv::engine::density_detail
