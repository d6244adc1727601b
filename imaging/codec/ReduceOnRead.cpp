#include "imaging/codec/Internal.h"

#include "imaging/Parallel.h"
#include "imaging/color/Icc.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace orv::imaging::codec {

namespace {

// A band big enough that a colour pass and a parallel reduction pay for
// their scheduling, small enough that several decodes side by side stay in
// tens of megabytes each.
constexpr int kMinBandRows = 128;
constexpr std::size_t kMaxBandBytes = std::size_t(64) << 20;

}  // namespace

LinearConversion::LinearConversion(const RawRead& header) {
    encoding_ = header.linear ? Encoding::Linear : Encoding::Encoded;
    if (header.space) {
        space_ = *header.space;
    } else if (!header.icc.empty()) {
        if (auto known = recognizeIcc(header.icc)) space_ = *known;
        else icc_ = &header.icc;
    }
}

void LinearConversion::apply(Image& img, Encoding to) const {
    if (icc_ && convertFromIcc(img, *icc_, ColorSpace::DisplayP3, to)) return;
    // A profile lcms2 cannot use counts as sRGB.
    convertColor(img, icc_ ? ColorSpace::SRGB : space_, encoding_, ColorSpace::DisplayP3, to);
}

int BandReducer::factorFor(int width, int height, int minLongSide) {
    const int longSide = std::max(width, height);
    if (minLongSide <= 0 || longSide < 2 * minLongSide) return 1;
    // Blocks that leave twice the asked size, so Lanczos does the shaping;
    // pairs at least, as a raw file's half size does, when half is still
    // enough: a 9000-pixel scan decoded for a 4096 base then holds a quarter
    // of its pixels.
    return std::max(2, longSide / (2 * minLongSide));
}

BandReducer::BandReducer(int width, int height, int factor, int unitRows, const RawRead& header)
    : width_(width), height_(height), factor_(std::max(factor, 1)), conversion_(header) {
    const std::size_t rowBytes = std::size_t(width) * Image::kChannels * sizeof(float);
    const auto roundUp = [](int n, int step) { return (n + step - 1) / step * step; };
    const long whole = std::lcm(long(factor_), long(std::max(unitRows, 1)));
    // Whole units and whole blocks in every band, when that fits: no unit is
    // then decoded twice. Otherwise whole blocks only, and a unit that spans
    // two bands is read for each.
    const int step = whole * long(rowBytes) <= long(kMaxBandBytes) ? int(whole) : factor_;
    bandRows_ = roundUp(kMinBandRows, step);
    while (bandRows_ > step && std::size_t(bandRows_) * rowBytes > kMaxBandBytes) bandRows_ -= step;
    // Units taller than a band would be decoded once for every band they
    // reach into; a band as tall as one (in whole blocks) bounds that to two.
    if (unitRows > bandRows_ && std::size_t(roundUp(unitRows, factor_)) * rowBytes <= 4 * kMaxBandBytes)
        bandRows_ = roundUp(unitRows, factor_);
    bandRows_ = std::min(bandRows_, roundUp(height, factor_));
    band_ = Image(width, bandRows_);
    result_ = Image((width + factor_ - 1) / factor_, (height + factor_ - 1) / factor_);
}

const float* BandReducer::lightTable(int bits) {
    const auto space = conversion_.plainSpace();
    if (!space || !conversion_.encoded() || (bits != 8 && bits != 16)) return nullptr;
    const std::size_t codes = std::size_t(1) << bits;
    table_.resize(codes);
    const float top = float(codes - 1);
    for (std::size_t v = 0; v < codes; ++v) table_[v] = toLinear(*space, float(v) / top);
    return table_.data();
}

void BandReducer::reduceBand(int y0, int rows) {
    rows = std::min(rows, height_ - y0);
    if (rows <= 0) return;
    Image filled = band_.view({0, 0, width_, rows});
    if (table_.empty()) conversion_.apply(filled);
    const int k = factor_, w = width_, outW = result_.width();
    const int outRows = (rows + k - 1) / k, oy0 = y0 / k;
    forEachRowBand(outRows, [&](int a, int b) {
        std::vector<float> sum(std::size_t(w) * Image::kChannels);
        for (int oy = a; oy < b; ++oy) {
            const int ys = oy * k, ye = std::min(ys + k, rows);
            // Columns first: the rows of a block summed into one row (a
            // straight, vectorisable pass), then the blocks along it.
            std::copy_n(filled.row(ys), sum.size(), sum.begin());
            for (int y = ys + 1; y < ye; ++y) {
                const float* src = filled.row(y);
                for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += src[i];
            }
            float* out = result_.row(oy0 + oy);
            for (int ox = 0; ox < outW; ++ox) {
                const int xs = ox * k, xe = std::min(xs + k, w);
                float acc[4] = {0, 0, 0, 0};
                for (int x = xs; x < xe; ++x)
                    for (int c = 0; c < 4; ++c) acc[c] += sum[std::size_t(x) * 4 + c];
                const float scale = 1.0f / float((ye - ys) * (xe - xs));
                for (int c = 0; c < 4; ++c) out[std::size_t(ox) * 4 + c] = acc[c] * scale;
            }
        }
    }, 4);
}

void BandReducer::finish(RawRead& r) {
    // Averaging commutes with the matrix: the primaries change once, on the
    // reduced picture.
    if (!table_.empty())
        if (auto space = conversion_.plainSpace())
            convertColor(result_, *space, Encoding::Linear, ColorSpace::DisplayP3, Encoding::Linear);
    r.image = take();
    band_ = Image();
    r.linear = true;
    r.space = ColorSpace::DisplayP3;
    r.reducedBy = factor_;
}

LanczosBandReducer::LanczosBandReducer(int width, int height, int outWidth, int outHeight, int unitRows,
                                       const RawRead& header)
    : width_(width), height_(height), conversion_(header),
      rows_(width, height, outWidth, outHeight, double(width), double(height)) {
    const std::size_t rowBytes = std::size_t(width) * Image::kChannels * sizeof(float);
    const int unit = std::clamp(unitRows, 1, height);
    // Bands of whole units, enough of them that the units of a band decode
    // side by side, within the band budget.
    const int fit = int(std::clamp<std::size_t>(kMaxBandBytes / rowBytes, kMinBandRows, kMaxExactBandRows));
    bandRows_ = std::min(std::max(unit, fit / unit * unit), height);
    keepFrom_.resize(std::size_t(outHeight) + 1, height);
    for (int y = outHeight - 1; y >= 0; --y) keepFrom_[std::size_t(y)] = std::min(keepFrom_[std::size_t(y) + 1], rows_.firstRow(y));
    result_ = Image(outWidth, outHeight);
    placeBand();
}

const float* LanczosBandReducer::lightTable(int bits) {
    table_ = lightTableOf(conversion_, bits);
    return table_.empty() ? nullptr : table_.data();
}

// The band follows the rows kept, in a window grown when they need more room.
void LanczosBandReducer::placeBand() {
    const int kept = windowEnd_ - windowFirst_;
    if (window_.empty() || kept + bandRows_ > window_.height()) {
        Image bigger(width_, kept + bandRows_ + 16);
        if (kept > 0) std::copy_n(window_.row(0), std::size_t(kept) * width_ * Image::kChannels, bigger.row(0));
        window_ = std::move(bigger);
    }
    band_ = window_.view({0, kept, width_, bandRows_});
}

void LanczosBandReducer::reduceBand(int y0, int rows) {
    rows = std::min(rows, height_ - y0);
    if (rows <= 0) return;
    Image filled = window_.view({0, windowEnd_ - windowFirst_, width_, rows});
    if (table_.empty()) conversion_.apply(filled, Encoding::Linear);
    else convertColor(filled, *conversion_.plainSpace(), Encoding::Linear, ColorSpace::DisplayP3, Encoding::Linear);
    windowEnd_ = y0 + rows;
    int ready = nextRow_;
    while (ready < rows_.height() && rows_.endRow(ready) <= windowEnd_) ++ready;
    const int from = nextRow_;
    forEachRowBand(ready - from, [&](int a, int b) {
        std::vector<float> scratch(std::size_t(width_) * Image::kChannels);
        for (int y = from + a; y < from + b; ++y) rows_.makeRow(y, window_, windowFirst_, result_.row(y), scratch.data());
    }, 4);
    nextRow_ = ready;
    const int keep = std::min(keepFrom_[std::size_t(nextRow_)], windowEnd_);
    if (keep > windowFirst_) {
        const int kept = windowEnd_ - keep;
        float* top = window_.row(0);
        if (kept > 0) std::copy_n(window_.row(keep - windowFirst_), std::size_t(kept) * width_ * Image::kChannels, top);
        windowFirst_ = keep;
    }
    placeBand();
}

void LanczosBandReducer::finish(RawRead& r) {
    r.image = std::move(result_);
    window_ = Image();
    band_ = Image();
    r.linear = true;
    r.space = ColorSpace::DisplayP3;
    r.reducedBy = 1;
}

}  // namespace orv::imaging::codec
