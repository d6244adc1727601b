/*
 * Resamples a picture to an exact size while segments of rows are decoded side by side. The
 * constructor cuts the height into segments of whole units and marks the rows any grid row reads,
 * plus the rows of grid rows that span two segments. Each segment's Stream holds its rows in a
 * ring and makes every grid row lying wholly in its segment as soon as that row's last source row
 * is done. Rows of spanning grid rows are copied aside, and finish makes those grid rows from the
 * copies once every stream has ended.
 */
#include "imaging/codec/Internal.h"

#include <algorithm>

namespace orv::imaging::codec {

namespace {

// Rows of a segment: several strips of a scan, so a frame's segments keep a
// few threads busy, while the rows two segments share stay few.
constexpr int kSegmentRows = 256;

}  // namespace

std::vector<float> lightTableOf(const LinearConversion& conversion, int bits) {
    const auto space = conversion.plainSpace();
    // Empty when there is no plain space, the values are already linear, or the depth is neither 8
    // nor 16; lightTable then gives nullptr.
    if (!space || !conversion.encoded() || (bits != 8 && bits != 16)) return {};
    // The scale the readers multiply codes by when they read without a table.
    return linearOfCodes(*space, std::size_t(1) << bits, bits == 8 ? 1.0f / 255.0f : 1.0f / 65535.0f);
}

LanczosSampler::LanczosSampler(int width, int height, Size out, int step, int unitRows, const RawRead& header)
    : width_(width), conversion_(header),
      toP3_(linearConversion(conversion_.plainSpace().value_or(ColorSpace::DisplayP3), ColorSpace::DisplayP3)),
      needP3_(conversion_.plainSpace().value_or(ColorSpace::DisplayP3) != ColorSpace::DisplayP3),
      rows_(width, height, out.width, out.height, double(width), double(height), step) {
    const int unit = std::clamp(unitRows, 1, height);
    // Whole units near kSegmentRows: units of 16 rows give 256, units of 100 give 200, units of
    // 300 give 300.
    const int segmentRows = std::max(unit, kSegmentRows / unit * unit);
    for (int y = 0; y < height; y += segmentRows) segmentFirst_.push_back(y);
    // The closing height makes segmentFirst_ hold one entry more than there are segments, so the
    // last segment has an end too.
    segmentFirst_.push_back(height);
    wanted_.assign(std::size_t(height), 0);
    kept_.assign(std::size_t(height), 0);
    keptRows_.resize(std::size_t(height));
    for (int l = 0; l < rows_.gridHeight(); ++l) {
        const bool here = madeInSegment(l);
        for (int y = rows_.firstRow(l); y < rows_.endRow(l); ++y) {
            wanted_[std::size_t(y)] = 1;
            // Rows of a grid row spanning two segments are kept, since no single stream sees them
            // all.
            if (!here) kept_[std::size_t(y)] = 1;
        }
    }
    result_ = Image(rows_.gridWidth(), rows_.gridHeight());
}

const float* LanczosSampler::lightTable(int bits) {
    table_ = lightTableOf(conversion_, bits);
    return table_.empty() ? nullptr : table_.data();
}

int LanczosSampler::segmentOf(int y) const {
    // The last segment start not above y: with starts 0, 256, 512, row 300 lies in segment 1.
    return int(std::upper_bound(segmentFirst_.begin(), segmentFirst_.end(), y) - segmentFirst_.begin()) - 1;
}

bool LanczosSampler::madeInSegment(int l) const {
    return segmentOf(rows_.firstRow(l)) == segmentOf(rows_.endRow(l) - 1);
}

LanczosSampler::Stream::Stream(LanczosSampler& owner, int segment)
    : owner_(owner), ring_(owner.width_, owner.rows_.maxRows()), scratch_(std::size_t(owner.width_) * 4),
      taps_(std::size_t(owner.rows_.maxRows())) {
    // Grid rows start in order; those whose rows all lie in this segment
    // are the first of the ones starting here.
    const LanczosSampleRows& rows = owner.rows_;
    next_ = 0;
    while (next_ < rows.gridHeight() && rows.firstRow(next_) < owner.segmentBegin(segment)) ++next_;
    end_ = next_;
    while (end_ < rows.gridHeight() && rows.endRow(end_) <= owner.segmentEnd(segment)) ++end_;
}

// A slot comes back every maxRows rows, so a grid row must be made before a later row overwrites
// its first one; rowDone does this.
float* LanczosSampler::Stream::row(int y) { return ring_.row(y % ring_.height()); }

void LanczosSampler::Stream::rowDone(int y) {
    const float* px = ring_.row(y % ring_.height());
    // Copied before its ring slot is reused.
    if (owner_.kept_[std::size_t(y)]) owner_.keptRows_[std::size_t(y)].assign(px, px + std::size_t(owner_.width_) * 4);
    const LanczosSampleRows& rows = owner_.rows_;
    // Grid rows are made in order, each once its last source row, y, has arrived.
    for (; next_ < end_ && rows.endRow(next_) <= y + 1; ++next_) {
        const int first = rows.firstRow(next_);
        for (int k = 0; first + k < rows.endRow(next_); ++k) taps_[std::size_t(k)] = ring_.row((first + k) % ring_.height());
        rows.makeRow(next_, taps_.data(), owner_.result_.row(next_), scratch_.data());
    }
}

void LanczosSampler::finish(RawRead& r) {
    std::vector<float> scratch(std::size_t(width_) * 4);
    std::vector<const float*> taps(std::size_t(rows_.maxRows()));
    for (int l = 0; l < rows_.gridHeight(); ++l) {
        // Already made by its segment's stream.
        if (madeInSegment(l)) continue;
        const int first = rows_.firstRow(l);
        for (int k = 0; first + k < rows_.endRow(l); ++k) taps[std::size_t(k)] = keptRows_[std::size_t(first + k)].data();
        rows_.makeRow(l, taps.data(), result_.row(l), scratch.data());
    }
    keptRows_ = {};
    r.image = std::move(result_);
    r.linear = true;
    r.space = ColorSpace::DisplayP3;
    r.reducedBy = 1;
}

}  // namespace orv::imaging::codec
