#pragma once
// Order statistics of short lists: "the element at index i of the ascending
// list", found with nth_element without sorting the whole list. Long lists
// gathered in parallel use SampleList.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace orv::engine::density_detail {

// min(count - 1, max(0, floor(count * f))), with the product in double.
inline std::size_t fractionIndex(std::size_t count, double f) {
    if (count == 0) return 0;
    const double p = std::floor(double(count) * f);
    if (!(p > 0)) return 0;
    return p >= double(count - 1) ? count - 1 : std::size_t(p);
}

// The element at `index` of the ascending order of `v` (reorders v); 0 when empty.
inline float selectAt(std::span<float> v, std::size_t index) {
    if (v.empty()) return 0;
    index = std::min(index, v.size() - 1);
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(index), v.end());
    return v[index];
}

inline float selectFraction(std::span<float> v, double f) { return selectAt(v, fractionIndex(v.size(), f)); }

// Non-negative and finite: what the statistics of a negative read from a value.
inline float nonNegative(float v) { return v > 0 && v < 3.0e38f ? v : 0.0f; }

}  // namespace orv::engine::density_detail
