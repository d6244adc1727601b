#include "imaging/filters/channel_table.h"

namespace orv::imaging::filters {

ChannelTable::ChannelTable(std::function<float(float)> exact) : exact_(std::move(exact)) {
    auto samples = std::make_shared<std::vector<float>>(kIntervals + 1);
    for (int i = 0; i <= kIntervals; ++i) (*samples)[i] = exact_(float(double(i) / kIntervals));
    samples_ = std::move(samples);
}

}  // namespace orv::imaging::filters
