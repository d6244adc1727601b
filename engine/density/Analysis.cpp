#include "engine/density/Analysis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include "engine/density/Constants.h"
#include "engine/density/Densities.h"
#include "engine/density/FilmBase.h"
#include "engine/density/Frame.h"
#include "engine/density/Percentile.h"
#include "engine/density/SampleList.h"
#include "imaging/Parallel.h"
#include "imaging/PixelMemory.h"

namespace orv::engine {

namespace {

using density_detail::fractionIndex;
using density_detail::nonNegative;
using density_detail::selectAt;
using density_detail::SampleList;

constexpr double kGridSamples = 360000;
constexpr float kDenseLimit = 2.6f;   // green density at which a sample stops counting
constexpr int kBinCount = 12;
constexpr std::size_t kMinBinSamples = 31;

using Rgb = std::array<float, 3>;
// Per-sample arrays: a few hundred thousand entries each, recycled between analyses.
using Samples = imaging::PixelVector<float>;

// True when every colour value of `px` is a finite number (alpha is not read).
bool coloursFinite(const imaging::Image& px) {
    const int w = px.width();
    // Compared as bits without their sign: a value is finite below the
    // pattern of infinity; the largest of a row's tells for all of them.
    constexpr std::uint32_t kMagnitude = 0x7FFFFFFFu, kInfinity = 0x7F800000u;
    return tbb::parallel_reduce(
        tbb::blocked_range<int>(0, px.height(), 16), true,
        [&](const tbb::blocked_range<int>& r, bool ok) {
            for (int y = r.begin(); y < r.end() && ok; ++y) {
                const float* p = px.row(y);
                std::uint32_t largest = 0;
                for (int x = 0; x < w; ++x, p += 4) {
                    const std::uint32_t red = std::bit_cast<std::uint32_t>(p[0]) & kMagnitude;
                    const std::uint32_t green = std::bit_cast<std::uint32_t>(p[1]) & kMagnitude;
                    const std::uint32_t blue = std::bit_cast<std::uint32_t>(p[2]) & kMagnitude;
                    largest = std::max(largest, std::max(red, std::max(green, blue)));
                }
                ok = largest < kInfinity;
            }
            return ok;
        },
        [](bool a, bool b) { return a && b; });
}

// Nearest-pixel samples of the negative, `step` pixels apart; values that are
// not finite numbers count as 0 (no light), which the decoder never delivers.
// At step 1 with only finite values the samples are the pixels themselves,
// read where they lie (the statistics never read the alpha channel).
imaging::Image sampleGrid(const imaging::Image& px, const DensityGridShape& shape) {
    if (shape.step == 1 && coloursFinite(px)) return px;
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

constexpr float kLeftOut = std::numeric_limits<float>::quiet_NaN();

// Rows of `cols` samples (about 16,000 a band) for the deterministic sums:
// bands fixed by the shape, added in order, give the same totals on every run.
constexpr std::size_t kSumBandSamples = 16384;

// The 99.5th percentile of each channel of the grid samples whose green is below e.
Rgb p995Below(const imaging::Image& grid, float e) {
    const auto p = SampleList::fractionOfRows<3>(grid.height(), grid.width(), 0.995, [&](int y, const std::array<float*, 3>& out) {
        const float* p = grid.row(y);
        for (int x = 0; x < grid.width(); ++x, p += 4) {
            const bool in = p[1] < e;
            for (int c = 0; c < 3; ++c) out[std::size_t(c)][x] = in ? nonNegative(p[c]) : kLeftOut;
        }
    });
    return p.value;
}

// A base read from several uniformly bright regions (clear film between and
// around frames), to be preferred over an isolated bright spot; none on
// every early end. It does not depend on the base it may replace.
std::optional<Rgb> baseFromTiles(const imaging::Image& grid, int t, float e) {
    if (t <= 0) return std::nullopt;
    const int tilesX = grid.width() / t, tilesY = grid.height() / t;
    struct Tile { int x0, y0; float lvl; bool bright; };
    std::vector<Tile> measured(std::size_t(tilesX) * std::size_t(tilesY));
    tbb::parallel_for(0, tilesX * tilesY, [&](int i) {
        const int x0 = (i % tilesX) * t, y0 = (i / tilesX) * t;
        std::vector<float> greens;
        greens.reserve(std::size_t(t) * std::size_t(t));
        for (int y = y0; y < y0 + t; ++y) {
            const float* p = grid.pixel(x0, y);
            for (int x = 0; x < t; ++x, p += 4)
                if (p[1] < e) greens.push_back(nonNegative(p[1]));
        }
        measured[std::size_t(i)] = {x0, y0, 0, false};
        if (4 * greens.size() < std::size_t(t) * std::size_t(t)) return;
        const float q = selectAt(greens, std::min(greens.size() - 1, std::size_t(double(greens.size()) * 0.9)));
        std::size_t k = 0;
        double s = 0;
        for (float g : greens)
            if (g >= q) { ++k; s += g; }
        if (k >= 4) measured[std::size_t(i)] = {x0, y0, float(s / double(k)), true};
    });
    std::vector<Tile> tiles;
    for (const Tile& tile : measured)
        if (tile.bright) tiles.push_back(tile);
    if (tiles.size() < 12) return std::nullopt;
    std::stable_sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) { return a.lvl > b.lvl; });
    const float r = tiles[tiles.size() / 8].lvl;
    if (r <= 1e-4f) return std::nullopt;
    std::vector<char> chosen(measured.size(), 0);
    std::size_t selected = 0;
    for (const Tile& tile : tiles) {
        if (!(std::fabs(tile.lvl - r) <= 0.12f * r)) continue;
        ++selected;
        chosen[std::size_t(tile.y0 / t) * std::size_t(tilesX) + std::size_t(tile.x0 / t)] = 1;
    }
    if (selected <= 3) return std::nullopt;
    const auto p = SampleList::fractionOfRows<3>(tilesY * t, tilesX * t, 0.995, [&](int y, const std::array<float*, 3>& out) {
        const char* inTile = chosen.data() + std::size_t(y / t) * std::size_t(tilesX);
        const float* p = grid.row(y);
        for (int tx = 0; tx < tilesX; ++tx)
            for (int x = tx * t; x < (tx + 1) * t; ++x, p += 4) {
                const bool in = inTile[tx] && p[1] < e;
                for (int c = 0; c < 3; ++c) out[std::size_t(c)][x] = in ? nonNegative(p[c]) : kLeftOut;
            }
    });
    if (p.size[1] < 64) return std::nullopt;
    return p.value;
}

// The film base: the 99.5th percentile of the samples whose green is below
// `e`, or the tiles' one when it is close to that. Both are measured at once.
Rgb baseBelow(const imaging::Image& grid, int tile, float e) {
    Rgb base{};
    std::optional<Rgb> fresh;
    tbb::parallel_invoke([&] { base = p995Below(grid, e); }, [&] { fresh = baseFromTiles(grid, tile, e); });
    if (fresh && (*fresh)[1] > 1e-4f && (*fresh)[1] >= 0.55f * base[1] && (*fresh)[1] <= 1.1f * base[1]) base = *fresh;
    return base;
}

// Step 2: the film base, leaving out a separated light table behind orange
// film. A fixed base of three usable values replaces the measured one. The
// edge reference that tells whether there is such a table runs beside the
// measurement of the base for no table, which most pictures keep.
Rgb filmBase(const imaging::Image& grid, int tile, const std::optional<std::vector<float>>& baseFija) {
    if (baseFija && baseFija->size() == 3 &&
        std::all_of(baseFija->begin(), baseFija->end(), [](float v) { return v > densityEps; }))
        return {(*baseFija)[0], (*baseFija)[1], (*baseFija)[2]};
    constexpr float kNoTable = std::numeric_limits<float>::infinity();
    float e = kNoTable;
    Rgb base{};
    tbb::parallel_invoke(
        [&] {
            if (baseFija) return;
            const FilmBaseReference ref = referenciaBorde(grid, true);
            if (ref.mesa && ref.ref[1] > 1e-4f && ref.ref[0] >= 1.5f * ref.ref[2]) e = 1.25f * ref.ref[1];
        },
        [&] { base = baseBelow(grid, tile, kNoTable); });
    return e == kNoTable ? base : baseBelow(grid, tile, e);
}

// Percentiles of each channel's valid densities: those the analysis is
// known to ask for are found together, any other one when asked.
class Percentiles {
public:
    Percentiles(std::array<SampleList, 3> lists, std::span<const double> expected) : lists_(std::move(lists)) {
        std::array<std::vector<std::size_t>, 3> at;
        for (std::size_t c = 0; c < 3; ++c)
            for (double f : expected) at[c].push_back(fractionIndex(lists_[c].size(), f));
        const SampleList* all[] = {&lists_[0], &lists_[1], &lists_[2]};
        const std::span<const std::size_t> indices[] = {at[0], at[1], at[2]};
        const auto v = SampleList::rankedTogether(all, indices);
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < at[c].size(); ++i) known_[c].emplace_back(at[c][i], v[c][i]);
            std::sort(known_[c].begin(), known_[c].end());
        }
    }

    float operator()(int channel, double f) const {
        const std::size_t c = std::size_t(channel);
        const std::size_t at = fractionIndex(lists_[c].size(), f);
        const auto it = std::lower_bound(known_[c].begin(), known_[c].end(),
                                         std::pair(at, -std::numeric_limits<float>::infinity()));
        if (it != known_[c].end() && it->first == at) return it->second;
        return lists_[c].ranked(at);
    }

private:
    std::array<SampleList, 3> lists_;
    std::array<std::vector<std::pair<std::size_t, float>>, 3> known_;
};

// The cut below which green samples sit at the film base: the first of the
// fractions 0.02, 0.04, ... (twenty tried at most) whose percentile is not
// thin, `thinAt(f)` telling, plus a margin.
template <class ThinAt>
double shadowCut(ThinAt&& thinAt) {
    double f = 0.02;
    for (int tested = 0; tested < 20 && thinAt(f); ++tested) f += 0.02;
    return std::min(f + 0.03, 0.45);
}

// Every fraction the analysis may ask of the density percentiles.
std::vector<double> askedFractions() {
    std::vector<double> f = {0.15, 0.85, 0.02, 0.98, 0.985, 0.995};
    f.insert(f.end(), densityLabPcts.begin(), densityLabPcts.end());
    for (int stop = 0; stop <= 20; ++stop) {
        int tested = 0;
        f.push_back(shadowCut([&](double g) {
            f.push_back(g);
            return tested++ < stop;
        }));
    }
    std::sort(f.begin(), f.end());
    f.erase(std::unique(f.begin(), f.end()), f.end());
    return f;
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

namespace {

std::optional<DensityAnalysis> analyzeGrid(const imaging::Image& grid, const DensityGridShape& shape,
                                           const std::optional<NormRect>& userFrame,
                                           const std::optional<std::vector<float>>& baseFija);

}  // namespace

std::optional<DensityAnalysis> densityAnalyze(const imaging::Image& px,
                                              const std::optional<NormRect>& userFrame,
                                              const std::optional<std::vector<float>>& baseFija) {
    const int w = px.width(), h = px.height();
    if (px.empty() || std::int64_t(w) * h < 257) return std::nullopt;
    // 1. Sampling grid.
    const DensityGridShape shape = densityGridShape(w, h);
    if (shape.step == 1) {
        // The pixels serve as the grid when every colour is finite, as the
        // decoders deliver them: the analysis does not wait for the check,
        // and one made of other values (safe, as any) is thrown away.
        bool finite = false;
        std::optional<DensityAnalysis> a;
        tbb::parallel_invoke([&] { finite = coloursFinite(px); },
                             [&] { a = analyzeGrid(px, shape, userFrame, baseFija); });
        if (finite) return a;
    }
    return analyzeGrid(sampleGrid(px, shape), shape, userFrame, baseFija);
}

std::optional<DensityAnalysis> densityAnalyzeSamples(const imaging::Image& samples, int w, int h,
                                                     const std::optional<NormRect>& userFrame,
                                                     const std::optional<std::vector<float>>& baseFija) {
    if (samples.empty() || w <= 0 || h <= 0 || std::int64_t(w) * h < 257) return std::nullopt;
    const DensityGridShape shape = densityGridShape(w, h);
    if (samples.width() != shape.gw || samples.height() != shape.gh) return std::nullopt;
    // The samples are the grid's pixels already: only their clean-up is left.
    DensityGridShape picked = shape;
    picked.step = 1;
    return analyzeGrid(sampleGrid(samples, picked), shape, userFrame, baseFija);
}

namespace {

std::optional<DensityAnalysis> analyzeGrid(const imaging::Image& grid, const DensityGridShape& shape,
                                           const std::optional<NormRect>& userFrame,
                                           const std::optional<std::vector<float>>& baseFija) {
    const int gw = grid.width(), gh = grid.height();

    // 2. Film base.
    const Rgb base = filmBase(grid, shape.tile, baseFija);

    // 3. Densities of the analysed area, in row order; the valid ones (not
    // too dense) are listed for their percentiles as they are made.
    const imaging::Rect area = frameBounds(userFrame, gw, gh);
    const std::size_t N = std::size_t(area.w) * std::size_t(area.h);
    const auto at = [&](int r) { return std::size_t(r) * std::size_t(area.w); };
    std::array<Samples, 3> D;
    for (auto& d : D) d.resize(N);
    imaging::PixelVector<std::uint8_t> valid(N);
    using Lists = std::array<SampleList, 3>;
    Lists validD = SampleList::gatherLists<3>(area.h, area.w, [&](int r, const std::array<float*, 3>& out) {
        const std::array<float*, 3> d{D[0].data() + at(r), D[1].data() + at(r), D[2].data() + at(r)};
        densitiesOfRow(grid.pixel(area.x, area.y + r), area.w, base, d);
        // Row pointers and the flag in locals: the byte store could alias
        // anything, and would make every value be read again.
        std::uint8_t* validRow = valid.data() + at(r);
        for (int x = 0; x < area.w; ++x) {
            const bool in = d[1][x] < kDenseLimit;
            validRow[x] = in;
            for (std::size_t c = 0; c < 3; ++c) out[c][x] = in ? d[c][x] : kLeftOut;
        }
    });

    // 4. An area that is all dense (including one too small for a tenth to
    // be a whole sample) takes every sample.
    std::size_t n = validD[1].size();
    if (n < N / 10 || n == 0) {
        std::fill(valid.begin(), valid.end(), 1);
        n = N;
        validD = SampleList::gatherLists<3>(area.h, area.w, [&](int r, const std::array<float*, 3>& out) {
            for (int c = 0; c < 3; ++c) std::copy_n(D[std::size_t(c)].begin() + std::ptrdiff_t(at(r)), area.w, out[std::size_t(c)]);
        });
    }
    static const std::vector<double> asked = askedFractions();
    const Percentiles pctD(std::move(validD), asked);

    // 5. Chroma spread after aligning red and blue to green's 15..85 % range.
    std::array<float, 3> gain{1, 1, 1}, offset{0, 0, 0};
    const float loG = pctD(1, 0.15), hiG = pctD(1, 0.85);
    for (int c : {0, 2}) {
        const float lo = pctD(c, 0.15), hi = pctD(c, 0.85);
        gain[std::size_t(c)] = std::clamp((hiG - loG) / std::max(hi - lo, 1e-5f), 0.5f, 2.0f);
        offset[std::size_t(c)] = loG - lo * gain[std::size_t(c)];
    }
    // The shadows of step 8 are listed in the same pass: the samples near
    // the green density where the film base ends.
    const double cut = shadowCut([&](double f) { return pctD(1, f) < 0.08f; });
    const float lowG = pctD(1, cut), highG = pctD(1, 0.985);
    Samples spread(N);
    const auto spreads = SampleList::gatherLists<2>(area.h, area.w, [&](int r, const std::array<float*, 2>& out) {
        for (std::size_t i = at(r), x = 0; i < at(r + 1); ++i, ++x) {
            const float red = D[0][i] * gain[0] + offset[0];
            const float green = D[1][i];
            const float blue = D[2][i] * gain[2] + offset[2];
            spread[i] = std::max({red, green, blue}) - std::min({red, green, blue});
            out[0][x] = valid[i] ? spread[i] : kLeftOut;
            out[1][x] = valid[i] && std::fabs(green - lowG) < 0.06f ? spread[i] : kLeftOut;
        }
    });
    const SampleList& shadowSpread = spreads[1];
    const std::size_t chromaAt[] = {fractionIndex(n, 0.3), std::min(n / 2, n - 1)};
    const std::size_t shadowAt[] = {shadowSpread.size() / 2};
    const SampleList* spreadLists[] = {&spreads[0], &shadowSpread};
    const std::span<const std::size_t> spreadIndices[] = {chromaAt, std::span(shadowAt, shadowSpread.size() < 21 ? 0 : 1)};
    const auto ranked = SampleList::rankedTogether(spreadLists, spreadIndices);
    const float neutralMax = ranked[0][0], medChroma = ranked[0][1];

    DensityAnalysis a;
    a.base = {base[0], base[1], base[2]};
    a.ctrlX.assign(3, {});
    a.ctrlY.assign(3, {});

    // 6. Grey balance: neutral samples binned by green density; each full bin
    // maps every channel's mean density to the green mean. The thinnest
    // quarter of them is summed apart, for step 7.
    const float lo2 = pctD(1, 0.02), hi98 = pctD(1, 0.98);
    const float range = std::max(hi98 - lo2, 1e-5f);
    struct NeutralSums {
        std::array<std::array<double, 3>, kBinCount> bins{};
        std::array<std::size_t, kBinCount> counts{};
        std::array<double, 3> thin{};
        std::size_t thinCount = 0;
    };
    const int sumRows = int(std::max<std::size_t>(1, kSumBandSamples / std::size_t(area.w)));
    std::vector<NeutralSums> bands(std::size_t((area.h + sumRows - 1) / sumRows));
    tbb::parallel_for(std::size_t(0), bands.size(), [&](std::size_t k) {
        NeutralSums& s = bands[k];
        const int r0 = int(k) * sumRows, r1 = std::min(area.h, r0 + sumRows);
        for (std::size_t i = at(r0); i < at(r1); ++i) {
            if (!valid[i] || spread[i] > neutralMax) continue;
            const float q = std::floor((D[1][i] - lo2) / range * float(kBinCount));
            const std::size_t b = q >= float(kBinCount - 1) ? kBinCount - 1 : (q > 0 ? std::size_t(q) : 0);
            for (int c = 0; c < 3; ++c) s.bins[b][std::size_t(c)] += D[std::size_t(c)][i];
            s.counts[b]++;
            if (!((D[1][i] - lo2) / range < 0.25f)) continue;
            for (int c = 0; c < 3; ++c) s.thin[std::size_t(c)] += D[std::size_t(c)][i];
            s.thinCount++;
        }
    });
    NeutralSums sums;
    for (const NeutralSums& band : bands) {
        for (int b = 0; b < kBinCount; ++b) {
            for (int c = 0; c < 3; ++c) sums.bins[std::size_t(b)][std::size_t(c)] += band.bins[std::size_t(b)][std::size_t(c)];
            sums.counts[std::size_t(b)] += band.counts[std::size_t(b)];
        }
        for (int c = 0; c < 3; ++c) sums.thin[std::size_t(c)] += band.thin[std::size_t(c)];
        sums.thinCount += band.thinCount;
    }
    bool shadowBinUsed = false;
    for (int b = 0; b < kBinCount; ++b) {
        const std::size_t cnt = sums.counts[std::size_t(b)];
        if (cnt < kMinBinSamples) continue;
        if (b <= 2) shadowBinUsed = true;
        for (int c = 0; c < 3; ++c) {
            a.ctrlX[std::size_t(c)].push_back(float(sums.bins[std::size_t(b)][std::size_t(c)] / double(cnt)));
            a.ctrlY[std::size_t(c)].push_back(float(sums.bins[std::size_t(b)][1] / double(cnt)));
        }
    }

    // 7. Shadow anchor when the thinnest bins stayed empty.
    if (!shadowBinUsed && sums.thinCount >= 12) {
        const double cnt = double(sums.thinCount);
        for (int c = 0; c < 3; ++c) {
            const Point p{float(sums.thin[std::size_t(c)] / cnt), float(sums.thin[1] / cnt)};
            std::vector<Point> pts = readCurve(a, c);
            const auto after = std::find_if(pts.begin(), pts.end(), [&](const Point& q) { return q.x > p.x; });
            pts.insert(after, p);
            writeCurve(a, c, pts);
        }
    }

    // 8. Shadows (past the samples sitting at the film base, listed in step
    // 5) are grey when their spreads are small.
    const bool neutralShadows = shadowSpread.size() < 21 || ranked[1][0] < 0.1f;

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
    const SampleList centre = SampleList::gather(cy1 - cy0, cx1 - cx0, [&](int r, float* out) {
        const std::size_t row = at(cy0 + r);
        for (int x = cx0; x < cx1; ++x) {
            const std::size_t i = row + std::size_t(x);
            out[x - cx0] = valid[i] ? green(D[1][i]) : kLeftOut;
        }
    });
    const double q = medChroma < 0.035f ? 0.045 : 0.018;
    // Too few samples in the centre stand for the whole range, 0 and 1.
    const std::size_t m = std::max<std::size_t>(centre.size(), 2);
    const std::size_t ends[] = {std::size_t(std::floor(double(m) * q)),
                                std::min(m - 1, std::size_t(std::floor(double(m) * 0.994)))};
    const float zeroOne[] = {0.0f, 1.0f};
    const std::vector<float> points = centre.size() >= 2 ? centre.ranked(ends)
                                                         : std::vector<float>{zeroOne[ends[0]], zeroOne[ends[1]]};
    a.bp = points[0];
    a.wp = std::max(points[1], std::min(green(pctD(1, 0.995)), points[1] + 0.4f));
    return a;
}

}  // namespace

}  // namespace orv::engine
