#include "imaging/filters/channel_table.h"

#include <cmath>

#include "imaging/filters/channel_table_avx2.h"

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

namespace {

void lookUpPixel(const ChannelTable& r, const ChannelTable& g, const ChannelTable& b, float* p) {
    p[0] = r(p[0]);
    p[1] = g(p[1]);
    p[2] = b(p[2]);
}

// At least one table is not the identity; the vector form leaves the
// channel of an identity table alone.
ORV_AVX2 int lookUpRowsAvx2(const ChannelTable& r, const ChannelTable& g, const ChannelTable& b, float* rgba, int n) {
    const bool useR = !r.isIdentity(), useG = !g.isIdentity(), useB = !b.isIdentity();
    // An unused channel's view borrows a used table; it is never read.
    const ChannelTable& any = useR ? r : useG ? g : b;
    const ChannelTable8 tr(useR ? r : any), tg(useG ? g : any), tb(useB ? b : any);
    const int whole = n - n % 8;
    for (int i = 0; i < whole; i += 8) {
        float* p = rgba + 4 * i;
        simd::Planes8 v = simd::loadPixels8(p);
        __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        if (useR) ok = _mm256_and_ps(ok, tr.reaches(v.r));
        if (useG) ok = _mm256_and_ps(ok, tg.reaches(v.g));
        if (useB) ok = _mm256_and_ps(ok, tb.reaches(v.b));
        if (!simd::allLanes(ok)) {
            for (int k = 0; k < 8; ++k) lookUpPixel(r, g, b, p + 4 * k);
            continue;
        }
        if (useR) v.r = tr(v.r);
        if (useG) v.g = tg(v.g);
        if (useB) v.b = tb(v.b);
        simd::storePixels8(p, v);
    }
    return whole;
}

}  // namespace

void lookUpRows(const ChannelTable& r, const ChannelTable& g, const ChannelTable& b, float* rgba, int n) {
    if (r.isIdentity() && g.isIdentity() && b.isIdentity()) return;
    static const bool avx2 = simd::haveAvx2();
    for (int i = avx2 ? lookUpRowsAvx2(r, g, b, rgba, n) : 0; i < n; ++i) lookUpPixel(r, g, b, rgba + 4 * i);
}

void ChannelTable::process(float* rgba, int n) const { lookUpRows(*this, *this, *this, rgba, n); }

void PerChannelTables::process(float* rgba, int n) const { lookUpRows(r, g, b, rgba, n); }

}  // namespace orv::imaging::filters
