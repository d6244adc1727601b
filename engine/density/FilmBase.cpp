/*
 * Estimates the film-base reference of a negative from a sample of every 16th pixel, which Visited
 * reads once and every pass reuses. p995 takes the 99.5th percentile of each channel, optionally
 * only among pixels whose green is below a limit. referenciaBorde starts from those plain
 * percentiles. When asked to separate, it bins green relative to the plain reference in steps of
 * 0.05 and looks for a bright area that is not orange. When enough of the sample lies at or below
 * a chosen top bin, it retakes the percentiles under that bin's upper edge.
 */
#include "engine/density/FilmBase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/parallel_for.h>

#include "engine/density/Percentile.h"

namespace orv::engine {

namespace {

using density_detail::nonNegative;
using density_detail::selectAt;

// The sample steps through the pixels in row-major order and crosses row ends.
constexpr std::int64_t kVisitStep = 16;
// Caps each list of red/blue ratios gathered for a median.
constexpr std::size_t kMaxRatios = 20000;
// There are 24 bins, each 0.05 of the reference green wide, so bin 23 also gathers everything at
// 1.15 times the reference or above.
constexpr int kBins = 24;
constexpr float kBinWidth = 0.05f;
// A bin holding less than 0.25 percent of the sample counts as empty.
constexpr double kFilledShare = 0.0025;

// The raw values of every 16th pixel, in row order, read once for all the
// passes of the reference.
struct Visited {
    std::vector<std::array<float, 3>> rgb;

    explicit Visited(const imaging::Image& px) {
        if (px.empty()) return;
        const std::int64_t w = px.width(), total = w * px.height();
        // One entry per started group of 16 pixels, that is ceil(total / 16).
        rgb.reserve(std::size_t((total + kVisitStep - 1) / kVisitStep));
        std::int64_t x = 0, y = 0;
        for (std::int64_t i = 0; i < total; i += kVisitStep) {
            const float* p = px.pixel(int(x), int(y));
            rgb.push_back({p[0], p[1], p[2]});
            // Advances 16 pixels and wraps into the following rows: with w = 10, x = 8 becomes 24,
            // then 14, then 4, two rows down.
            for (x += kVisitStep; x >= w; x -= w) ++y;
        }
    }

    // Calls fn(r, g, b) for every visited pixel.
    template <class Fn>
    void each(Fn&& fn) const {
        for (const auto& v : rgb) fn(v[0], v[1], v[2]);
    }
};

std::array<float, 3> p995(const Visited& visited, std::optional<float> greenLimit) {
    std::array<std::vector<float>, 3> lists;
    for (auto& l : lists) l.reserve(visited.rgb.size());
    visited.each([&](float r, float g, float b) {
        // A pixel is dropped unless its green is below the limit, and a NaN green is dropped as
        // well.
        if (greenLimit && !(g < *greenLimit)) return;
        lists[0].push_back(nonNegative(r));
        lists[1].push_back(nonNegative(g));
        lists[2].push_back(nonNegative(b));
    });
    std::array<float, 3> out{};
    // The three channels select independently, and each writes only its own slot of out.
    tbb::parallel_for(0, 3, [&](int c) { out[std::size_t(c)] = density_detail::selectFraction(lists[std::size_t(c)], 0.995); });
    return out;
}

// Blue is floored at 1e-6 so the ratio never divides by zero.
float redToBlue(float r, float b) { return nonNegative(r) / std::max(nonNegative(b), 1e-6f); }

float median(std::vector<float>& v) { return selectAt(v, v.size() / 2); }

}  // namespace

std::array<float, 3> p995(const imaging::Image& px, std::optional<float> greenLimit) {
    return p995(Visited(px), greenLimit);
}

FilmBaseReference referenciaBorde(const imaging::Image& px, bool separarMesa) {
    const Visited visited(px);
    const std::array<float, 3> ref0 = p995(visited, std::nullopt);
    const FilmBaseReference plain{ref0, false};
    const float g = ref0[1];
    // Without separation, or with a reference green near zero, the plain percentiles stand.
    if (!separarMesa || g <= 1e-5f) return plain;

    std::array<std::int64_t, kBins> bins{};
    std::int64_t total = 0;
    std::vector<float> bright;
    visited.each([&](float r, float gv, float b) {
        const float G = nonNegative(gv);
        const float q = std::floor((G / g) / kBinWidth);
        bins[std::size_t(std::min(q, float(kBins - 1)))]++;
        ++total;
        // K is the median red/blue ratio of pixels at 80 percent of the reference green or above,
        // the colour of the brightest area.
        if (G >= 0.8f * g && bright.size() < kMaxRatios) bright.push_back(redToBlue(r, b));
    });
    if (total == 0 || bright.empty()) return plain;
    auto share = [&](int k) { return double(bins[std::size_t(k)]) / double(total); };

    // top is the highest bin from 15 down to 3 that reaches the filled share, or 2 when all of
    // them are empty.
    int top = 2;
    for (int k = 15; k >= 3; --k)
        if (share(k) >= kFilledShare) { top = k; break; }
    const float K = median(bright);

    // A gap of near-empty bins between a neutral bright cluster and a much
    // more orange one below it: the film ends below the gap.
    if (top >= 13) {
        // Finds the longest run of empty bins within 2..18. Bin 19 always counts as filled, so a
        // run reaching 18 is closed, and ties keep the earlier run.
        int bestV = -1, bestU = -1, runStart = -1;
        for (int k = 2; k <= 19; ++k) {
            const bool empty = k <= 18 && share(k) < kFilledShare;
            if (empty && runStart < 0) runStart = k;
            if (!empty && runStart >= 0) {
                if (bestV < 0 || (k - 1 - runStart) > (bestU - bestV)) { bestV = runStart; bestU = k - 1; }
                runStart = -1;
            }
        }
        // The gap must span at least three bins and start at or below top. Its green edges, low
        // and high, are for example 0.36 and 0.48 for bins 9..11 with g = 0.8.
        if (bestV >= 0 && bestU - bestV + 1 >= 3 && bestV <= top) {
            const float low = float(bestV) * kBinWidth * g, high = float(bestU + 1) * kBinWidth * g;
            std::vector<float> below, above;
            visited.each([&](float r, float gv, float b) {
                const float G = nonNegative(gv);
                if (G < low) {
                    // Ratios below the gap skip the darkest pixels, those at or under 30 percent
                    // of low.
                    if (G > 0.3f * low && below.size() < kMaxRatios) below.push_back(redToBlue(r, b));
                } else if (G >= high && above.size() < kMaxRatios) {
                    above.push_back(redToBlue(r, b));
                }
            });
            if (below.size() >= 100 && !above.empty()) {
                const float N = median(below), J = median(above);
                // If the area above the gap is near neutral (J < 1.5) and the area below has a
                // red/blue ratio more than 2.5 times J, the picture ends just below the gap.
                if (J < 1.5f && 2.5f * J < N) top = bestV - 1;
            }
        }
    }

    std::int64_t inPicture = 0;
    for (int k = 0; k <= top; ++k) inPicture += bins[std::size_t(k)];
    // The split is accepted only with at least three bins between top and 15, a bright-area ratio
    // K below 1.5, and at least a fifth of the sample in bins 0..top.
    if (15 - top >= 3 && K < 1.5f && double(inPicture) / double(total) >= 0.2)
        return {p995(visited, float(top + 1) * kBinWidth * g), true};
    return plain;
}

}  // namespace orv::engine
