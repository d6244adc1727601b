#include "engine/density/Analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>

#include <tbb/parallel_invoke.h>

#include "engine/density/Constants.h"
#include "engine/density/FilmBase.h"
#include "engine/density/Frame.h"
#include "engine/density/Percentile.h"
#include "imaging/Parallel.h"
#include "imaging/PixelMemory.h"

namespace orv::engine {

namespace {

using density_detail::fractionIndex;
using density_detail::nonNegative;
using density_detail::selectAt;
using density_detail::selectFraction;
using density_detail::sortAscending;

constexpr double kGridSamples = 360000;
constexpr float kDenseLimit = 2.6f;   // green density at which a sample stops counting
constexpr int kBinCount = 12;
constexpr std::size_t kMinBinSamples = 31;

using Rgb = std::array<float, 3>;
// Per-sample arrays: a few hundred thousand entries each, recycled between analyses.
using Samples = imaging::PixelVector<float>;

// Nearest-pixel samples of the negative, `step` pixels apart; values that are
// not finite numbers count as 0 (no light), which the decoder never delivers.
imaging::Image sampleGrid(const imaging::Image& px, const DensityGridShape& shape) {
    const int w = px.width(), h = px.height();
    const int step = shape.step, gw = shape.gw, gh = shape.gh;
    imaging::Image grid(gw, gh);
    imaging::forEachRowBand(gh, [&](int l0, int l1) {
        for (int l = l0; l < l1; ++l) {
            const float* src = px.row(std::min(step * l, h - 1));
            float* dst = grid.row(l);
            for (int m = 0; m < gw; ++m) {
                const float* s = src + std::size_t(std::min(step * m, w - 1)) * 4;
                for (int c = 0; c < 3; ++c) dst[4 * m + c] = std::isfinite(s[c]) ? s[c] : 0.0f;
                dst[4 * m + 3] = 1.0f;
            }
        }
    });
    return grid;
}

Rgb p995Below(const imaging::Image& grid, float e, imaging::Rect area = {}) {
    if (area.empty()) area = {0, 0, grid.width(), grid.height()};
    std::array<Samples, 3> lists;
    for (auto& l : lists) l.reserve(std::size_t(area.w) * std::size_t(area.h));
    for (int y = area.y; y < area.y + area.h; ++y) {
        const float* p = grid.pixel(area.x, y);
        for (int x = 0; x < area.w; ++x, p += 4) {
            if (!(p[1] < e)) continue;
            for (int c = 0; c < 3; ++c) lists[std::size_t(c)].push_back(nonNegative(p[c]));
        }
    }
    Rgb out{};
    for (int c = 0; c < 3; ++c) out[std::size_t(c)] = selectFraction(lists[std::size_t(c)], 0.995);
    return out;
}

// Prefers a base read from several uniformly bright regions (clear film
// between and around frames) over an isolated bright spot. Keeps `base` on
// every early end.
void refineBaseByTiles(const imaging::Image& grid, int t, float e, Rgb& base) {
    const int gw = grid.width(), gh = grid.height();
    if (t <= 0) return;
    struct Tile { int x0, y0; float lvl; };
    std::vector<Tile> tiles;
    std::vector<float> greens;
    for (int y0 = 0; y0 + t <= gh; y0 += t) {
        for (int x0 = 0; x0 + t <= gw; x0 += t) {
            greens.clear();
            for (int y = y0; y < y0 + t; ++y) {
                const float* p = grid.pixel(x0, y);
                for (int x = 0; x < t; ++x, p += 4)
                    if (p[1] < e) greens.push_back(nonNegative(p[1]));
            }
            if (4 * greens.size() < std::size_t(t) * std::size_t(t)) continue;
            const float q = selectAt(greens, std::min(greens.size() - 1, std::size_t(double(greens.size()) * 0.9)));
            std::size_t k = 0;
            double s = 0;
            for (float g : greens)
                if (g >= q) { ++k; s += g; }
            if (k >= 4) tiles.push_back({x0, y0, float(s / double(k))});
        }
    }
    if (tiles.size() < 12) return;
    std::stable_sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) { return a.lvl > b.lvl; });
    const float r = tiles[tiles.size() / 8].lvl;
    if (r <= 1e-4f) return;
    std::array<Samples, 3> lists;
    std::size_t selected = 0;
    for (const Tile& tile : tiles) {
        if (!(std::fabs(tile.lvl - r) <= 0.12f * r)) continue;
        ++selected;
        for (int y = tile.y0; y < tile.y0 + t; ++y) {
            const float* p = grid.pixel(tile.x0, y);
            for (int x = 0; x < t; ++x, p += 4)
                if (p[1] < e)
                    for (int c = 0; c < 3; ++c) lists[std::size_t(c)].push_back(nonNegative(p[c]));
        }
    }
    if (selected <= 3 || lists[1].size() < 64) return;
    Rgb fresh{};
    for (int c = 0; c < 3; ++c) fresh[std::size_t(c)] = selectFraction(lists[std::size_t(c)], 0.995);
    if (fresh[1] > 1e-4f && fresh[1] >= 0.55f * base[1] && fresh[1] <= 1.1f * base[1]) base = fresh;
}

struct Point { float x, y; };

void writeCurve(DensityAnalysis& a, int c, const std::vector<Point>& pts) {
    auto& xs = a.ctrlX[std::size_t(c)];
    auto& ys = a.ctrlY[std::size_t(c)];
    xs.clear();
    ys.clear();
    for (const Point& p : pts) { xs.push_back(p.x); ys.push_back(p.y); }
}

std::vector<Point> readCurve(const DensityAnalysis& a, int c) {
    std::vector<Point> pts;
    const auto& xs = a.ctrlX[std::size_t(c)];
    const auto& ys = a.ctrlY[std::size_t(c)];
    for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) pts.push_back({xs[i], ys[i]});
    return pts;
}

void sortByX(std::vector<Point>& pts) {
    std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
}

}  // namespace

DensityGridShape densityGridShape(int w, int h) {
    DensityGridShape s;
    if (w <= 0 || h <= 0) return s;
    s.step = std::max(1, int(std::lround(std::sqrt(double(w) * double(h) / kGridSamples))));
    s.gw = (w + s.step - 1) / s.step;
    s.gh = (h + s.step - 1) / s.step;
    const int side = std::min(s.gw, s.gh);
    if (side <= 71) {
        s.tile = s.gw >= 18 && s.gh >= 18 ? 6 : 0;
    } else {
        const int t = side / 12;
        s.tile = s.gw / t >= 3 && s.gh / t >= 3 ? t : 0;
    }
    return s;
}

std::optional<std::vector<float>> analysisBaseFija(const DensityConvParams& conv) {
    const auto b = conv.baseFija();
    if (!b) return std::nullopt;
    return std::vector<float>(b->begin(), b->end());
}

float densityOf(float transmission, float base) {
    const double bf = std::max(base, densityEps);
    const double t = transmission > densityEps ? double(transmission) : double(densityEps);
    return float(std::log10(std::max(bf / t, 1.0)));
}

std::optional<DensityAnalysis> densityAnalyze(const imaging::Image& px,
                                              const std::optional<NormRect>& userFrame,
                                              const std::optional<std::vector<float>>& baseFija) {
    const int w = px.width(), h = px.height();
    if (px.empty() || std::int64_t(w) * h < 257) return std::nullopt;

    // 1. Sampling grid.
    const DensityGridShape shape = densityGridShape(w, h);
    const imaging::Image grid = sampleGrid(px, shape);
    const int gw = grid.width(), gh = grid.height();

    // 2. Film base, leaving out a separated light table behind orange film.
    float e = std::numeric_limits<float>::infinity();
    if (!baseFija) {
        const FilmBaseReference ref = referenciaBorde(grid, true);
        if (ref.mesa && ref.ref[1] > 1e-4f && ref.ref[0] >= 1.5f * ref.ref[2]) e = 1.25f * ref.ref[1];
    }
    Rgb base = p995Below(grid, e);
    refineBaseByTiles(grid, shape.tile, e, base);
    if (baseFija && baseFija->size() == 3 &&
        std::all_of(baseFija->begin(), baseFija->end(), [](float v) { return v > densityEps; }))
        base = {(*baseFija)[0], (*baseFija)[1], (*baseFija)[2]};

    // 3. Densities of the analysed area, in row order.
    const imaging::Rect area = frameBounds(userFrame, gw, gh);
    const std::size_t N = std::size_t(area.w) * std::size_t(area.h);
    std::array<Samples, 3> D;
    for (auto& d : D) d.resize(N);
    imaging::forEachRowBand(area.h, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const float* p = grid.pixel(area.x, area.y + r);
            const std::size_t o = std::size_t(r) * std::size_t(area.w);
            for (int x = 0; x < area.w; ++x, p += 4)
                for (int c = 0; c < 3; ++c) D[std::size_t(c)][o + std::size_t(x)] = densityOf(p[c], base[std::size_t(c)]);
        }
    });

    // 4. Valid samples: not too dense. An area that is all dense (including
    // one too small for a tenth to be a whole sample) takes every sample.
    imaging::PixelVector<std::uint8_t> valid(N);
    std::size_t n = 0;
    for (std::size_t i = 0; i < N; ++i) n += valid[i] = D[1][i] < kDenseLimit;
    if (n < N / 10 || n == 0) {
        std::fill(valid.begin(), valid.end(), 1);
        n = N;
    }
    std::array<Samples, 3> sorted;
    for (int c = 0; c < 3; ++c) {
        auto& s = sorted[std::size_t(c)];
        s.reserve(n);
        for (std::size_t i = 0; i < N; ++i)
            if (valid[i]) s.push_back(D[std::size_t(c)][i]);
    }
    tbb::parallel_invoke([&] { sortAscending(sorted[0]); }, [&] { sortAscending(sorted[1]); },
                         [&] { sortAscending(sorted[2]); });
    auto pctD = [&](int c, double f) { return sorted[std::size_t(c)][fractionIndex(n, f)]; };

    // 5. Chroma spread after aligning red and blue to green's 15..85 % range.
    std::array<float, 3> gain{1, 1, 1}, offset{0, 0, 0};
    const float loG = pctD(1, 0.15), hiG = pctD(1, 0.85);
    for (int c : {0, 2}) {
        const float lo = pctD(c, 0.15), hi = pctD(c, 0.85);
        gain[std::size_t(c)] = std::clamp((hiG - loG) / std::max(hi - lo, 1e-5f), 0.5f, 2.0f);
        offset[std::size_t(c)] = loG - lo * gain[std::size_t(c)];
    }
    Samples spread(N);
    imaging::forEachRowBand(int(std::min<std::size_t>(N, std::size_t(std::numeric_limits<int>::max()))), [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) {
            const float r = D[0][std::size_t(i)] * gain[0] + offset[0];
            const float g = D[1][std::size_t(i)];
            const float b = D[2][std::size_t(i)] * gain[2] + offset[2];
            spread[std::size_t(i)] = std::max({r, g, b}) - std::min({r, g, b});
        }
    }, 4096);
    Samples validSpread;
    validSpread.reserve(n);
    for (std::size_t i = 0; i < N; ++i)
        if (valid[i]) validSpread.push_back(spread[i]);
    const std::size_t at30 = fractionIndex(n, 0.3), atMedian = std::min(n / 2, n - 1);
    const float neutralMax = selectAt(validSpread, at30);
    // Everything after at30 is now at least neutralMax and everything before
    // it at most: the median is found among the samples after it.
    const float medChroma = atMedian > at30
                                ? selectAt(std::span(validSpread).subspan(at30 + 1), atMedian - at30 - 1)
                                : neutralMax;

    DensityAnalysis a;
    a.base = {base[0], base[1], base[2]};
    a.ctrlX.assign(3, {});
    a.ctrlY.assign(3, {});

    // 6. Grey balance: neutral samples binned by green density; each full bin
    // maps every channel's mean density to the green mean.
    const float lo2 = pctD(1, 0.02), hi98 = pctD(1, 0.98);
    const float range = std::max(hi98 - lo2, 1e-5f);
    std::array<std::array<double, 3>, kBinCount> sums{};
    std::array<std::size_t, kBinCount> counts{};
    for (std::size_t i = 0; i < N; ++i) {
        if (!valid[i] || spread[i] > neutralMax) continue;
        const float q = std::floor((D[1][i] - lo2) / range * float(kBinCount));
        const int b = q >= float(kBinCount - 1) ? kBinCount - 1 : (q > 0 ? int(q) : 0);
        for (int c = 0; c < 3; ++c) sums[std::size_t(b)][std::size_t(c)] += D[std::size_t(c)][i];
        counts[std::size_t(b)]++;
    }
    bool shadowBinUsed = false;
    for (int b = 0; b < kBinCount; ++b) {
        const std::size_t cnt = counts[std::size_t(b)];
        if (cnt < kMinBinSamples) continue;
        if (b <= 2) shadowBinUsed = true;
        for (int c = 0; c < 3; ++c) {
            a.ctrlX[std::size_t(c)].push_back(float(sums[std::size_t(b)][std::size_t(c)] / double(cnt)));
            a.ctrlY[std::size_t(c)].push_back(float(sums[std::size_t(b)][1] / double(cnt)));
        }
    }

    // 7. Shadow anchor when the thinnest bins stayed empty.
    if (!shadowBinUsed) {
        std::array<double, 3> s{};
        std::size_t cnt = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (!valid[i] || spread[i] > neutralMax || !((D[1][i] - lo2) / range < 0.25f)) continue;
            for (int c = 0; c < 3; ++c) s[std::size_t(c)] += D[std::size_t(c)][i];
            ++cnt;
        }
        if (cnt >= 12) {
            for (int c = 0; c < 3; ++c) {
                const Point p{float(s[std::size_t(c)] / double(cnt)), float(s[1] / double(cnt))};
                std::vector<Point> pts = readCurve(a, c);
                const auto at = std::find_if(pts.begin(), pts.end(), [&](const Point& q) { return q.x > p.x; });
                pts.insert(at, p);
                writeCurve(a, c, pts);
            }
        }
    }

    // 8. Skip the samples sitting at the film base before measuring shadows.
    double f = 0.02;
    for (int tested = 0; tested < 20 && pctD(1, f) < 0.08f; ++tested) f += 0.02;
    const double cut = std::min(f + 0.03, 0.45);
    const float lowG = pctD(1, cut), highG = pctD(1, 0.985);

    Samples shadowSpread;
    for (std::size_t i = 0; i < N; ++i)
        if (valid[i] && std::fabs(D[1][i] - lowG) < 0.06f) shadowSpread.push_back(spread[i]);
    const bool neutralShadows =
        shadowSpread.size() < 21 || selectAt(shadowSpread, shadowSpread.size() / 2) < 0.1f;

    // 9. End points: each channel's dense end pinned to green's, its thin end
    // only when the shadows look grey.
    if (highG - lowG > 0.12f) {
        for (int c = 0; c < 3; ++c) {
            const float lowC = pctD(c, cut), highC = pctD(c, 0.985);
            if (!(highC - lowC > 0.08f)) continue;
            std::vector<Point> pts;
            for (const Point& p : readCurve(a, c)) {
                if (!(std::fabs(p.x - highC) > 0.05f)) continue;
                if (neutralShadows && !(std::fabs(p.x - lowC) > 0.05f)) continue;
                pts.push_back(p);
            }
            if (neutralShadows) pts.push_back({lowC, lowG});
            pts.push_back({highC, highG});
            sortByX(pts);
            writeCurve(a, c, pts);
        }
    }

    // 10. With a known base, density 0 is clear film in every channel.
    if (baseFija) {
        for (int c = 0; c < 3; ++c) {
            std::vector<Point> pts;
            for (const Point& p : readCurve(a, c))
                if (p.x > 0.03f) pts.push_back(p);
            pts.push_back({0, 0});
            sortByX(pts);
            writeCurve(a, c, pts);
        }
    }

    FloatRows labPcts(3);
    for (int c = 0; c < 3; ++c)
        for (double q : densityLabPcts) labPcts[std::size_t(c)].push_back(pctD(c, q));
    a.labPcts = std::move(labPcts);
    a.medChroma = medChroma;

    // 11. Black and white points from the centre of the analysed area.
    const ChannelCurve green(a, 1);
    const int cx0 = int(float(area.w) * 0.24f), cx1 = int(float(area.w) * 0.76f);
    const int cy0 = int(float(area.h) * 0.24f), cy1 = int(float(area.h) * 0.76f);
    Samples centre;
    for (int y = cy0; y < cy1; ++y)
        for (int x = cx0; x < cx1; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(area.w) + std::size_t(x);
            if (valid[i]) centre.push_back(green(D[1][i]));
        }
    if (centre.size() < 2) centre = {0.0f, 1.0f};
    const std::size_t m = centre.size();
    const double q = medChroma < 0.035f ? 0.045 : 0.018;
    a.bp = selectAt(centre, std::size_t(std::floor(double(m) * q)));
    const float p = selectAt(centre, std::min(m - 1, std::size_t(std::floor(double(m) * 0.994))));
    a.wp = std::max(p, std::min(green(pctD(1, 0.995)), p + 0.4f));
    return a;
}

}  // namespace orv::engine
