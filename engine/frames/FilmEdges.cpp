/*
 * Measures where the photo begins on each side of a converted scan, from line profiles taken
 * across the central 60% of that side. medirCantos builds profiles of mean luma, luma variance and
 * blue excess over each side's outer third and hands them to cantoDeLado. cantoDeLado finds the
 * bright rebate, the dark band after it and the photo's edge, possibly past one or two blue
 * stripes. SideRules holds the profiles and the thresholds scaled by n, so its stripe tests share
 * one dark-band start j.
 */
#include "engine/frames/FilmEdges.h"

#include <algorithm>
#include <vector>

namespace orv::engine::frames {

namespace {

using Profile = std::span<const double>;

// Lines a..b inclusive, cut to the profile (empty when nothing is left), so
// no rule below can read outside it whatever n is.
Profile lines(Profile p, long a, long b) {
    a = std::max(a, 0L);
    b = std::min(b, long(p.size()) - 1);
    if (a > b) return {};
    return p.subspan(std::size_t(a), std::size_t(b - a + 1));
}

// Out-of-range lines read as 0, so scans bounded only by count or j never index outside the
// profile.
double at(Profile p, long i) { return (i >= 0 && i < long(p.size())) ? p[std::size_t(i)] : 0.0; }

struct Stripe {
    int peak = 0;
    int last = 0;
    double strength = 0;
};

struct SideRules {
    Profile m, v, b;
    int n = 0;
    int count = 0;
    int j = 0;  // first line of the dark band
    int stepEnd = 0;
    int gap = 0;
    int maxStripe = 0;

    // Lines before the peak down to just above j, and after it, until the
    // blue excess falls back to within 6 of the base.
    std::pair<int, int> stripeBounds(int p, double base) const {
        int first = j;
        for (int k = p - 1; k > j; --k)
            if (at(b, k) <= base + 6) { first = k; break; }
        int last = count - 1;
        for (int k = p + 1; k < count; ++k)
            if (at(b, k) <= base + 6) { last = k; break; }
        return {first, last};
    }

    struct Test {
        Stripe stripe;
        int next = 0;
    };
    std::optional<Test> stripeAt(int o) const {
        if (o + 3 > count) return std::nullopt;
        // The blue base is the median over the dark band up to the candidate; with fewer than
        // three lines there, it falls back to the band's first four lines.
        const double base = (o - j >= 3) ? mediana(lines(b, j, o - 1)) : mediana(lines(b, j, j + 3));
        int p = o;
        for (int k = o + 1; k <= o + 2; ++k)
            if (at(b, k) > at(b, p)) p = k;
        const double strength = at(b, p) - base;
        if (strength < 15) return std::nullopt;
        const auto [first, last] = stripeBounds(p, base);
        // Requiring last + 4 <= count keeps the three lines after the stripe, which the brightness
        // test reads, inside the profile.
        if (last - first - 1 > maxStripe || last + 4 > count) return std::nullopt;
        // Rejects the candidate when the three lines past it are more than 0.02 brighter than up
        // to six lines before it.
        if (mediana(lines(m, std::max(j, o - 6), o - 1)) + 0.02 < mediana(lines(m, last + 1, last + 3)))
            return std::nullopt;
        // The photo starts at the next step after the stripe, or right after the stripe when no
        // step follows before stepEnd.
        const auto step = escalon(last + 1, stepEnd, m, v);
        return Test{{p, last, strength}, step ? *step : last + 1};
    }

    std::optional<Stripe> fallbackBefore(int limit) const {
        // The search skips the first gap lines of the dark band and needs at least three lines
        // left before limit.
        if (limit - (j + gap) < 3) return std::nullopt;
        const double base = mediana(lines(b, j, limit - 1));
        int p = j + gap;
        for (int k = j + gap + 1; k < limit; ++k)
            if (at(b, k) > at(b, p)) p = k;
        const double strength = at(b, p) - base;
        if (strength < 15) return std::nullopt;
        const auto [first, last] = stripeBounds(p, base);
        if (last - first - 1 > maxStripe) return std::nullopt;
        return Stripe{p, last, strength};
    }
};

}  // namespace

double mediana(std::span<const double> values) {
    if (values.empty()) return 0;
    std::vector<double> s(values.begin(), values.end());
    const std::size_t mid = s.size() / 2;
    std::nth_element(s.begin(), s.begin() + long(mid), s.end());
    const double upper = s[mid];
    if (s.size() % 2) return upper;
    // After nth_element, every value before mid is at most s[mid], so their maximum is the lower
    // middle value; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
    const double lower = *std::max_element(s.begin(), s.begin() + long(mid));
    return (lower + upper) / 2;
}

std::optional<int> escalon(int start, int end, std::span<const double> m, std::span<const double> v) {
    const int size = int(std::min(m.size(), v.size()));
    end = std::min(end, size - 2);  // lines i + 1 and i + 2 must exist
    for (int i = std::max(start, 6); i < end; ++i) {
        const double dm = mediana(lines(m, i - 6, i - 1)) + 0.03;
        const double dv = 3 * mediana(lines(v, i - 6, i - 1)) + 0.0004;
        bool all = true;
        for (int k = i; k <= i + 2 && all; ++k) all = m[std::size_t(k)] > dm || v[std::size_t(k)] > dv;
        if (all) return i;
    }
    return std::nullopt;
}

std::optional<CantoMedido> cantoDeLado(std::span<const double> m, std::span<const double> v,
                                       std::span<const double> b, int n) {
    const int count = int(std::min({m.size(), v.size(), b.size()}));
    if (count <= 0 || n <= 0) return std::nullopt;
    m = m.first(std::size_t(count));
    v = v.first(std::size_t(count));
    b = b.first(std::size_t(count));

    // Bright run: the rebate seen through the converted film.
    int i = 0;
    while (i < count / 2 && !(m[std::size_t(i)] > 0.6)) ++i;
    // A bright run must begin in the first half of the profile, or the side has no rebate.
    if (i >= count / 2) return std::nullopt;
    while (i < count && m[std::size_t(i)] > 0.6) ++i;
    if (i >= count || i >= count - 8) return std::nullopt;

    // Dark band just after it.
    const int band = n < 100 ? 2 : n / 50;
    const int limit = std::min(i + band, count - 6);
    int j = i;
    while (j < limit && !(m[std::size_t(j)] < 0.25)) ++j;
    // If no line under 0.25 lies within band lines of the run, j stops at limit and this test
    // rejects the side.
    if (!(at(m, j) < 0.25)) return std::nullopt;
    if (mediana(lines(m, j, j + 3)) > 0.22) return std::nullopt;

    SideRules r;
    r.m = m, r.v = v, r.b = b, r.n = n, r.count = count, r.j = j;
    // For n = 1600: stepEnd is i + 96 (capped at count - 3), gap is 24000 / 10000 = 2, and
    // maxStripe is 19 lines.
    r.stepEnd = std::min(i + 6 * n / 100, count - 3);
    r.gap = 15 * n < 20000 ? 2 : 15 * n / 10000;
    r.maxStripe = n < 334 ? 4 : 12 * n / 1000;

    int edge = 0;
    std::optional<Stripe> stripe;
    if (const auto o = escalon(j + 2, r.stepEnd, m, v)) {
        if (const auto first = r.stripeAt(*o)) {
            // A second stripe right after the first one is the film edge's.
            if (const auto second = r.stripeAt(first->next)) {
                stripe = second->stripe;
                edge = second->next;
            } else {
                stripe = first->stripe;
                edge = first->next;
            }
        } else {
            edge = *o;
            stripe = r.fallbackBefore(*o);
        }
    } else {
        // Without any step, the edge is placed right after a stripe found within 4% of n from the
        // band; if there is no stripe, there is no measurement.
        stripe = r.fallbackBefore(std::min(j + 4 * n / 100, count - 1));
        if (!stripe) return std::nullopt;
        edge = stripe->last + 1;
    }
    // The photo's edge must lie within 5% of n past the bright run.
    if (edge > i + 5 * n / 100) return std::nullopt;

    CantoMedido c;
    c.foto = double(edge) / n;
    if (stripe) {
        c.raya = Raya{double(stripe->peak) / n, double(stripe->last) / n, stripe->strength};
        // The stripe counts as next to the photo when its peak is at least 0.3% of n into the dark
        // band and no more than 1% of n before the edge.
        c.rayaJuntoAFoto = stripe->peak >= j + 3 * n / 1000 && stripe->peak >= edge - n / 100;
    }
    return c;
}

Cantos medirCantos(const Bitmap8& bm) {
    Cantos out;
    if (bm.bitsPerPixel < 24 || bm.width < 101 || bm.height < 101 || bm.bytes.empty()) return out;
    const int W = bm.width, H = bm.height;
    for (int side = 0; side < 4; ++side) {
        const bool rows = side == kTop || side == kBottom;
        const int n = rows ? H : W;
        const int A = rows ? W : H;
        // Each line averages the central 60% of the other axis, so a 1600-wide bitmap uses pixels
        // 320..1279.
        const int count = n / 3;
        const int a0 = A * 20 / 100, a1 = A * 80 / 100;
        const auto lineCount = static_cast<std::size_t>(count);
        std::vector<double> m(lineCount), v(lineCount), b(lineCount);
        for (int line = 0; line < count; ++line) {
            const int idx = (side == kBottom || side == kRight) ? n - 1 - line : line;
            double s = 0, s2 = 0, sb = 0;
            for (int a = a0; a < a1; ++a) {
                const std::uint8_t* p = rows ? bm.pixel(a, idx) : bm.pixel(idx, a);
                const double l = luma8(p);
                s += l;
                s2 += l * l;
                sb += p[2] - (p[0] + p[1]) / 2.0;
            }
            const double k = std::max(1, a1 - a0);
            const double mean = s / k;
            m[std::size_t(line)] = mean;
            v[std::size_t(line)] = std::max(0.0, s2 / k - mean * mean);
            b[std::size_t(line)] = sb / k;
        }
        out[std::size_t(side)] = cantoDeLado(m, v, b, n);
    }
    return out;
}

Cantos medirCantos(const imaging::Image& picture) {
    const auto bm = bitmap8(picture, kCantosLongSide);
    if (!bm) return {};
    return medirCantos(*bm);
}

}  // namespace orv::engine::frames
