#include "imaging/filters/channel_table.h"

#include <cmath>

namespace orv::imaging::filters {

ChannelTable::ChannelTable(std::function<float(float)> exact) : exact_(std::move(exact)) {
    constexpr int n = kBelow + kIntervals + kAbove + 1;
    auto samples = std::make_shared<std::vector<float>>(n);
    for (int i = 0; i < n; ++i) (*samples)[i] = exact_(float(double(i - kBelow) / kIntervals));
    // Beyond 0..1 a curve may be undefined (a power of a negative number):
    // the table reaches only as far as its samples stay finite.
    int first = kBelow, last = kBelow + kIntervals;
    while (first > 0 && std::isfinite((*samples)[first - 1])) --first;
    while (last + 1 < n && std::isfinite((*samples)[last + 1])) ++last;
    first_ = samples->data();
    lo_ = float(double(first - kBelow) / kIntervals);
    hi_ = float(double(last - kBelow) / kIntervals);
    lastCell_ = last - 1;
    samples_ = std::move(samples);
}

}  // namespace orv::imaging::filters
