/*
 * Samples a curve into a shared table once and serves pixel rows through it, eight at a time with
 * AVX2 and one at a time for the rest.
 */
#include "imaging/filters/channel_table.h"

#include <cmath>

#include "imaging/filters/pixel_kernel_avx2.h"

namespace orv::imaging::filters {

ChannelTable::ChannelTable(std::function<float(float)> exact) : exact_(std::move(exact)) {
    constexpr int n = kBelow + kIntervals + kAbove + 1;
    auto samples = std::make_shared<std::vector<float>>(n);
    // Sample i lies at (i − 2048) / 4096: 10241 samples from −0.5 to 2, with 0 at index 2048.
    for (int i = 0; i < n; ++i) (*samples)[i] = exact_(float(double(i - kBelow) / kIntervals));
    // Beyond 0..1 a curve may be undefined (a power of a negative number):
    // the table reaches only as far as its samples stay finite.
    int first = kBelow, last = kBelow + kIntervals;
    while (first > 0 && std::isfinite((*samples)[first - 1])) --first;
    while (last + 1 < n && std::isfinite((*samples)[last + 1])) ++last;
    first_ = samples->data();
    lo_ = float(double(first - kBelow) / kIntervals);
    hi_ = float(double(last - kBelow) / kIntervals);
    // The last interval starts one before the last sample, so interpolation never reads past the
    // reach.
    lastCell_ = last - 1;
    samples_ = std::move(samples);
}

namespace {

void lookUpPixel(const ChannelTable& r, const ChannelTable& g, const ChannelTable& b, float* p) {
    p[0] = r(p[0]);
    p[1] = g(p[1]);
    p[2] = b(p[2]);
}

ORV_AVX2 int lookUpRowsAvx2(const ChannelTable& r, const ChannelTable& g, const ChannelTable& b, float* rgba, int n) {
    return rowsOf8(rgba, n, Tables8(r, g, b), [&](float* p) { lookUpPixel(r, g, b, p); });
}

}  // namespace

void lookUpRows(const ChannelTable& r, const ChannelTable& g, const ChannelTable& b, float* rgba, int n) {
    if (r.isIdentity() && g.isIdentity() && b.isIdentity()) return;
    // The AVX2 pass answers how many pixels it did; the scalar loop finishes the rest, or all of
    // them when AVX2 is absent.
    for (int i = simd::haveAvx2() ? lookUpRowsAvx2(r, g, b, rgba, n) : 0; i < n; ++i) lookUpPixel(r, g, b, rgba + 4 * i);
}

void ChannelTable::process(float* rgba, int n) const { lookUpRows(*this, *this, *this, rgba, n); }

void PerChannelTables::process(float* rgba, int n) const { lookUpRows(r, g, b, rgba, n); }

}  // namespace orv::imaging::filters
