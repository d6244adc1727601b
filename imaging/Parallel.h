#pragma once
// Row-band parallelism for pixel loops. Every hot loop goes through here so
// they all share oneTBB's one arena and never oversubscribe the cores.
#include <algorithm>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace orv::imaging {

// Calls fn(y0, y1) on bands of rows [y0, y1) in parallel. Bands hold at least
// `minRows` rows so small images do not pay for scheduling.
template <class Fn>
void forEachRowBand(int height, Fn&& fn, int minRows = 16) {
    if (height <= 0) return;
    if (height <= minRows) { fn(0, height); return; }
    tbb::parallel_for(tbb::blocked_range<int>(0, height, std::max(1, minRows)),
                      [&](const tbb::blocked_range<int>& r) { fn(r.begin(), r.end()); });
}

}  // namespace orv::imaging
