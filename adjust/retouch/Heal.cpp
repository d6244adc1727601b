#include "adjust/retouch/Heal.h"

#include "adjust/HealInforme.h"
#include "adjust/retouch/HealPaint.h"
#include "imaging/Parallel.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <unordered_map>

namespace orv::adjust::retouch {

using imaging::Image;

HealSwitches healSwitchesFrom(const char* fan, const char* ring, const char* poisson) {
    auto on = [](const char* v) { return !(v && std::string_view(v) == "0"); };
    return {on(fan), on(ring), on(poisson)};
}

const HealSwitches& healSwitches() {
    static const HealSwitches s =
        healSwitchesFrom(std::getenv("HEALFAN"), std::getenv("HEALRING"), std::getenv("HEALPOISSON"));
    return s;
}

namespace {

constexpr double kCell = 0.03;
constexpr double kPi = std::numbers::pi;
// Beyond this a radius no longer fits the pixel arithmetic; such points are skipped.
constexpr double kLargestRadius = 1e7;

struct Geo {
    int group = 0;
    double rPx = 0, R = 0, X = 0, Y = 0, rOut = 0;
    bool inside = false;  // pixel centre finite and inside the image
    int px = 0, py = 0;
};

// Grid cells of 0.03 normalised units holding the points whose outer square
// touches them. Points covering more than 64 cells sit on a short list every
// query checks directly: a huge disk would otherwise fill thousands of cells.
class SpatialIndex {
public:
    explicit SpatialIndex(const std::vector<Geo>& g) : g_(g) {
        for (int i = 0; i < int(g.size()); ++i) add(i);
    }

    // Does the square of half-size c around (X, Y) reach the outer disk of a
    // point of another group? Unanswerable questions answer yes.
    bool touches(int group, double X, double Y, double c) const {
        if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(c)) return true;
        double i0 = std::floor((X - c) / kCell), i1 = std::floor((X + c) / kCell);
        double j0 = std::floor((Y - c) / kCell), j1 = std::floor((Y + c) / kCell);
        if (i1 - i0 >= 400 || j1 - j0 >= 400) return true;
        if (std::fabs(i0) > 1e12 || std::fabs(j0) > 1e12) return true;
        auto hit = [&](int j) {
            const Geo& o = g_[std::size_t(j)];
            double ddx = X - o.X, ddy = Y - o.Y, rr = c + o.rOut;
            return o.group != group && ddx * ddx + ddy * ddy < rr * rr;
        };
        for (int j : wide_)
            if (hit(j)) return true;
        for (std::int64_t i = std::int64_t(i0); i <= std::int64_t(i1); ++i)
            for (std::int64_t j = std::int64_t(j0); j <= std::int64_t(j1); ++j) {
                auto it = cells_.find(key(i, j));
                if (it == cells_.end()) continue;
                for (int k : it->second)
                    if (hit(k)) return true;
            }
        return false;
    }

    // Appends the other groups' points a query of half-size c within
    // `reach` of (X, Y) (along each axis) could hit, with the cells each was
    // entered in, to answer touches() for many such queries without hashing
    // (see Nearby). False when the queries are too large or too far out for
    // that.
    struct Near {
        double X, Y, rOut;
        bool wide;
        std::int64_t i0, i1, j0, j1;  // cells the point was entered in
    };
    bool nearby(int group, double X, double Y, double reach, double c, std::vector<Near>& out) const {
        if (!(std::isfinite(X) && std::isfinite(Y) && std::fabs(X) <= 1e6 && std::fabs(Y) <= 1e6 && reach >= 0 &&
              reach <= 0.5 && c >= 0 && c < 1))
            return false;
        // A point a query reaches lies within reach + c + its own rOut of
        // (X, Y), so its square overlaps the gathering square by the margin.
        const double h = reach + c + 1e-6;
        std::vector<int> found;
        for (int k : wide_) found.push_back(k);
        auto i0 = std::int64_t(std::floor((X - h) / kCell)), i1 = std::int64_t(std::floor((X + h) / kCell));
        auto j0 = std::int64_t(std::floor((Y - h) / kCell)), j1 = std::int64_t(std::floor((Y + h) / kCell));
        for (std::int64_t i = i0; i <= i1; ++i)
            for (std::int64_t j = j0; j <= j1; ++j)
                if (auto it = cells_.find(key(i, j)); it != cells_.end()) found.insert(found.end(), it->second.begin(), it->second.end());
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (int k : found) {
            const Geo& o = g_[std::size_t(k)];
            if (o.group == group || std::fabs(o.X - X) > h + o.rOut || std::fabs(o.Y - Y) > h + o.rOut) continue;
            Near n{o.X, o.Y, o.rOut, false, 0, -1, 0, -1};
            n.wide = !cellsOf(o, n.i0, n.i1, n.j0, n.j1);
            out.push_back(n);
        }
        return true;
    }

    // Whether a point enters the index at all.
    static bool indexed(const Geo& p) {
        return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.rOut) && p.rOut < 2 &&
               std::fabs(p.X) <= 1e9 && std::fabs(p.Y) <= 1e9;
    }

private:
    static std::int64_t key(std::int64_t i, std::int64_t j) { return i * 100003 + j + 5000200000LL; }
    // The cells an indexed point's outer square touches; false when they
    // are too many and the point goes on the short list instead.
    static bool cellsOf(const Geo& p, std::int64_t& i0, std::int64_t& i1, std::int64_t& j0, std::int64_t& j1) {
        i0 = std::int64_t(std::floor((p.X - p.rOut) / kCell)), i1 = std::int64_t(std::floor((p.X + p.rOut) / kCell));
        j0 = std::int64_t(std::floor((p.Y - p.rOut) / kCell)), j1 = std::int64_t(std::floor((p.Y + p.rOut) / kCell));
        return (i1 - i0 + 1) * (j1 - j0 + 1) <= 64;
    }
    void add(int k) {
        const Geo& p = g_[std::size_t(k)];
        if (!indexed(p)) return;
        std::int64_t i0, i1, j0, j1;
        if (!cellsOf(p, i0, i1, j0, j1)) {
            wide_.push_back(k);
            return;
        }
        for (std::int64_t i = i0; i <= i1; ++i)
            for (std::int64_t j = j0; j <= j1; ++j) cells_[key(i, j)].push_back(k);
    }

    const std::vector<Geo>& g_;
    std::unordered_map<std::int64_t, std::vector<int>> cells_;
    std::vector<int> wide_;
};

// SpatialIndex::touches for one point's donor candidates: the same answers
// from the short list of other groups' points they can reach. A point the
// index would only find through a cell is counted only when its cells meet
// the query's, as the index counts it; queries farther out than the list
// was made for ask the index.
class Nearby {
public:
    Nearby(const SpatialIndex& index, int group, double X, double Y, double reach, double c)
        : index_(index), group_(group), X_(X), Y_(Y), reach_(reach), c_(c) {
        usable_ = index.nearby(group, X, Y, reach, c, near_);
    }

    bool touches(double X, double Y) const {
        if (!usable_ || !(std::fabs(X - X_) <= reach_ && std::fabs(Y - Y_) <= reach_))
            return index_.touches(group_, X, Y, c_);
        bool cells = false;
        std::int64_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
        for (const SpatialIndex::Near& o : near_) {
            double ddx = X - o.X, ddy = Y - o.Y, rr = c_ + o.rOut;
            if (!(ddx * ddx + ddy * ddy < rr * rr)) continue;
            if (o.wide) return true;
            if (!cells) {
                i0 = std::int64_t(std::floor((X - c_) / kCell)), i1 = std::int64_t(std::floor((X + c_) / kCell));
                j0 = std::int64_t(std::floor((Y - c_) / kCell)), j1 = std::int64_t(std::floor((Y + c_) / kCell));
                cells = true;
            }
            if (o.i0 <= i1 && i0 <= o.i1 && o.j0 <= j1 && j0 <= o.j1) return true;
        }
        return false;
    }

private:
    const SpatialIndex& index_;
    int group_;
    double X_, Y_, reach_, c_;
    bool usable_ = false;
    std::vector<SpatialIndex::Near> near_;
};

// For every pixel of the heal region: which group's outer disk covers it
// (kNone, a group number, or kMany for two groups or more), with exactly the
// test SpatialIndex::touches makes for a position and no radius. Donor rings
// ask this for every sample; the map answers without hashing. Not built when
// the disks would take too long to draw (huge radii): the index answers then.
class CoverMap {
public:
    static constexpr int kNone = -1, kMany = -2;

    CoverMap(const std::vector<Geo>& g, int W, int minX, int minY, int maxX, int maxY)
        : minX_(minX), minY_(minY), maxX_(maxX), maxY_(maxY), cols_(maxX - minX + 1) {
        const double regionArea = double(cols_) * double(maxY - minY + 1);
        double work = 0;
        std::vector<std::array<std::int64_t, 4>> boxes(g.size(), {0, -1, 0, -1});
        for (std::size_t j = 0; j < g.size(); ++j) {
            const Geo& o = g[j];
            if (!SpatialIndex::indexed(o)) continue;
            double x0 = std::max(std::floor((o.X - o.rOut) * W) - 1, double(minX));
            double x1 = std::min(std::ceil((o.X + o.rOut) * W) + 1, double(maxX));
            double y0 = std::max(std::floor((o.Y - o.rOut) * W) - 1, double(minY));
            double y1 = std::min(std::ceil((o.Y + o.rOut) * W) + 1, double(maxY));
            if (x0 > x1 || y0 > y1) continue;
            boxes[j] = {std::int64_t(x0), std::int64_t(x1), std::int64_t(y0), std::int64_t(y1)};
            work += (x1 - x0 + 1) * (y1 - y0 + 1);
        }
        // Entries are 16 bits (half the memory the scoring loop walks
        // through): groups must fit.
        int groups = 0;
        for (const Geo& o : g) groups = std::max(groups, o.group + 1);
        if (work > 8 * regionArea + 1e6 || groups > 32000) return;
        // A pixel's answer does not depend on the order the disks are drawn
        // in, so bands of rows are drawn apart, each with the disks it meets.
        cover_ = std::make_unique_for_overwrite<std::int16_t[]>(std::size_t(cols_) * std::size_t(maxY - minY + 1));
        imaging::forEachRowBand(maxY - minY + 1, [&](int r0, int r1) {
            std::fill_n(&cover_[std::size_t(r0) * cols_], std::size_t(r1 - r0) * cols_, std::int16_t(kNone));
            const std::int64_t b0 = minY + r0, b1 = minY + r1 - 1;
            for (std::size_t j = 0; j < g.size(); ++j) {
                const Geo& o = g[j];
                const auto [x0, x1, y0, y1] = boxes[j];
                for (std::int64_t y = std::max(y0, b0); y <= std::min(y1, b1); ++y)
                    for (std::int64_t x = x0; x <= x1; ++x) {
                        double ddx = double(x) / W - o.X, ddy = double(y) / W - o.Y;
                        if (!(ddx * ddx + ddy * ddy < o.rOut * o.rOut)) continue;
                        std::int16_t& c = cover_[std::size_t(y - minY) * cols_ + std::size_t(x - minX)];
                        c = std::int16_t(c == kNone || c == o.group ? o.group : kMany);
                    }
            }
        });
        built_ = true;
    }

    bool built() const { return built_; }
    bool inRegion(std::int64_t x, std::int64_t y) const { return x >= minX_ && x <= maxX_ && y >= minY_ && y <= maxY_; }
    // The entry of pixel (x, y) inside the region; rows are as wide as the region's.
    const std::int16_t* at(std::int64_t x, std::int64_t y) const {
        return &cover_[std::size_t(y - minY_) * cols_ + std::size_t(x - minX_)];
    }
    // Inside the outer disk of a point of a group other than `group`.
    bool coveredByOther(int group, std::int64_t x, std::int64_t y) const {
        int c = cover_[std::size_t(y - minY_) * cols_ + std::size_t(x - minX_)];
        return c == kMany || (c != kNone && c != group);
    }

private:
    int minX_, minY_, maxX_, maxY_, cols_;
    std::unique_ptr<std::int16_t[]> cover_;
    bool built_ = false;
};

// A 16-bit sample on the 0–255 scale the scores work in. A table: the division
// was most of the cost of scoring a donor.
constexpr auto kTo8bit = [] {
    std::array<float, 65536> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = float(double(i) / 257.0);
    return t;
}();
inline float to8bitScale(std::uint16_t v) { return kTo8bit[v]; }

struct Cand {
    double score;
    int x, y;
    double ang, lado, dist;
};

struct Decision {
    bool paint = false;
    Parche patch;
    bool report = false;
    double rdx = 0, rdy = 0;
};

// Three values per ring offset (at most 60 offsets), NaN where not sampled.
struct Ring {
    std::array<float, 180> v;
    std::size_t n = 0;  // offsets
    float& operator[](std::size_t i) { return v[i]; }
    float operator[](std::size_t i) const { return v[i]; }
    std::size_t size() const { return 3 * n; }
};

class PointHealer {
public:
    PointHealer(const std::vector<HealPt>& pts, const std::vector<Geo>& geo, const SpatialIndex& index,
                const CoverMap& cover, const std::map<double, int>& strokeCounts, const HealCanvas& canvas,
                const HealProfile& prof, const HealSwitches& sw)
        : pts_(pts), geo_(geo), index_(index), cover_(cover), strokeCounts_(strokeCounts), canvas_(canvas),
          prof_(prof), sw_(sw) {}

    Decision heal(int k) const;

private:
    // A ring sample scoring reads: where it lies from the ring's centre in
    // the canvas and in the cover map, and the spot's values there.
    struct Tap {
        std::ptrdiff_t src = 0, cover = 0;
        bool inSpot = false;  // the spot's ring has this sample
        double spot[3] = {0, 0, 0};
    };
    struct State {
        int k;
        std::vector<std::pair<int, int>> offs;
        std::vector<std::uint8_t> mask;
        int minOx = 0, minOy = 0, maxOx = 0, maxOy = 0;  // bounding box of offs
        bool overlap = false, limpiar = false;
        std::vector<Tap> taps;  // the offsets the mask keeps, in order
    };

    std::optional<Ring> ringVals(const State& st, std::int64_t cx, std::int64_t cy, bool donor, bool limpiar) const;
    bool donanteLibre(const State& st, const Nearby& near, double Dx, double Dy) const;
    // Is pixel (x, y) strictly inside the outer disk of another group's point?
    bool insideOther(int group, std::int64_t x, std::int64_t y) const {
        if (cover_.built() && cover_.inRegion(x, y)) return cover_.coveredByOther(group, x, y);
        const double W = canvas_.width();
        return index_.touches(group, double(x) / W, double(y) / W, 0);
    }
    // The score of the donor ring around (cx, cy) against the spot's ring:
    // the squared differences summed over the samples both have, scaled up to
    // all the spot's samples; none when too few samples are usable. Gives up
    // (none) once the partial sum shows the score would exceed `above`, which
    // rejects only donors that could not have won.
    std::optional<double> puntua(const State& st, const Ring& spot, int nValid, std::int64_t cx, std::int64_t cy,
                                 double above) const;
    // puntua for a ring lying wholly inside the region, through the taps.
    template <bool kOverlap>
    std::optional<double> puntuaInside(const State& st, int nValid, std::int64_t cx, std::int64_t cy,
                                       double above) const;
    static std::optional<double> scaled(double sum, int m, int taken, int nValid) {
        if (taken < 12) return std::nullopt;
        int need = int(nValid * 0.6);
        if (need < 12 ? m < 12 : m < need) return std::nullopt;
        return m == nValid ? sum : sum * nValid / m;
    }

    const std::vector<HealPt>& pts_;
    const std::vector<Geo>& geo_;
    const SpatialIndex& index_;
    const CoverMap& cover_;
    const std::map<double, int>& strokeCounts_;
    const HealCanvas& canvas_;
    const HealProfile& prof_;
    const HealSwitches& sw_;
};

std::optional<Ring> PointHealer::ringVals(const State& st, std::int64_t cx, std::int64_t cy, bool donor,
                                          bool limpiar) const {
    const Geo& g = geo_[std::size_t(st.k)];
    Ring ring;
    ring.n = st.offs.size();
    std::fill_n(ring.v.begin(), ring.size(), std::numeric_limits<float>::quiet_NaN());
    int taken = 0;
    for (std::size_t o = 0; o < st.offs.size(); ++o) {
        if (!st.mask[o]) continue;
        std::int64_t sx = cx + st.offs[o].first, sy = cy + st.offs[o].second;
        if (!canvas_.inRegion(sx, sy)) {
            if (limpiar) continue;
            return std::nullopt;
        }
        if (donor && st.overlap && insideOther(g.group, sx, sy)) continue;
        const std::uint16_t* s = canvas_.source(int(sx), int(sy));
        for (int c = 0; c < 3; ++c) ring[3 * o + std::size_t(c)] = to8bitScale(s[c]);
        ++taken;
    }
    if (taken < 12) return std::nullopt;
    return ring;
}

bool PointHealer::donanteLibre(const State& st, const Nearby& near, double Dx, double Dy) const {
    const Geo& g = geo_[std::size_t(st.k)];
    const double W = canvas_.width(), H = canvas_.height();
    if (st.limpiar) {
        double o = prof_.outer * g.rPx;
        if (!(o <= Dx && Dx + o <= W - 1 && o <= Dy && Dy + o <= H - 1)) return false;
    }
    if (!st.overlap) return true;
    return !near.touches(Dx / W, Dy / W);
}

std::optional<double> PointHealer::puntua(const State& st, const Ring& spot, int nValid, std::int64_t cx,
                                          std::int64_t cy, double above) const {
    const int group = geo_[std::size_t(st.k)].group;
    // Every sample inside the region: no test per sample.
    const bool allInside = canvas_.inRegion(cx + st.minOx, cy + st.minOy) && canvas_.inRegion(cx + st.maxOx, cy + st.maxOy);
    if (allInside && !st.overlap) return puntuaInside<false>(st, nValid, cx, cy, above);
    if (allInside && cover_.built()) return puntuaInside<true>(st, nValid, cx, cy, above);
    double sum = 0;
    int m = 0, taken = 0;
    for (std::size_t o = 0; o < st.offs.size(); ++o) {
        if (!st.mask[o]) continue;
        std::int64_t sx = cx + st.offs[o].first, sy = cy + st.offs[o].second;
        if (!allInside && !canvas_.inRegion(sx, sy)) {
            if (st.limpiar) continue;
            return std::nullopt;
        }
        if (st.overlap && insideOther(group, sx, sy)) continue;
        ++taken;
        if (std::isnan(spot[3 * o])) continue;
        // Summed in the same order as ever, so scores stay bit for bit.
        const std::uint16_t* s = canvas_.source(int(sx), int(sy));
        for (int c = 0; c < 3; ++c) {
            double e = double(to8bitScale(s[c])) - double(spot[3 * o + std::size_t(c)]);
            sum += e * e;
        }
        ++m;
        if (sum > above) return std::nullopt;
    }
    return scaled(sum, m, taken, nValid);
}

template <bool kOverlap>
std::optional<double> PointHealer::puntuaInside(const State& st, int nValid, std::int64_t cx, std::int64_t cy,
                                                double above) const {
    const int group = geo_[std::size_t(st.k)].group;
    const std::uint16_t* base = canvas_.source(int(cx), int(cy));
    const std::int16_t* cover = kOverlap ? cover_.at(cx, cy) : nullptr;
    double sum = 0;
    int m = 0, taken = 0;
    for (const Tap& t : st.taps) {
        if constexpr (kOverlap) {
            const int c = cover[t.cover];
            if (c == CoverMap::kMany || (c != CoverMap::kNone && c != group)) continue;
        }
        ++taken;
        if (!t.inSpot) continue;
        // The same terms in the same order as puntua, so scores match bit for bit.
        const std::uint16_t* s = base + t.src;
        for (int c = 0; c < 3; ++c) {
            double e = double(to8bitScale(s[c])) - t.spot[c];
            sum += e * e;
        }
        ++m;
        if (sum > above) return std::nullopt;
    }
    return scaled(sum, m, taken, nValid);
}

Decision PointHealer::heal(int k) const {
    Decision out;
    const HealPt& p = pts_[std::size_t(k)];
    const Geo& g = geo_[std::size_t(k)];
    if (!g.inside || !(g.R <= kLargestRadius)) return out;
    const double W = canvas_.width(), H = canvas_.height();
    const int px = g.px, py = g.py;

    // Stroke direction from the neighbours carrying the same stroke number.
    bool esTrazo = false, hasDir = false;
    double tx = 0, ty = 0;
    if (p.s > 0) {
        auto it = strokeCounts_.find(p.s);
        esTrazo = it != strokeCounts_.end() && it->second > 1;
        bool prev = k > 0 && pts_[std::size_t(k - 1)].s == p.s;
        bool next = k + 1 < int(pts_.size()) && pts_[std::size_t(k + 1)].s == p.s;
        const HealPt* a = prev ? &pts_[std::size_t(k - 1)] : &p;
        const HealPt* b = next ? &pts_[std::size_t(k + 1)] : &p;
        if (prev || next) {
            double vx = (b->x - a->x) * W, vy = (b->y - a->y) * H;
            double len = std::hypot(vx, vy);
            if (len > 0.000001) {
                hasDir = true;
                tx = vx / len;
                ty = vy / len;
            }
        }
    }

    State st;
    st.k = k;
    for (int l = 0; l < 20; ++l) {
        double a = 2 * kPi * l / 20;
        if (sw_.ring && hasDir && std::fabs(tx * std::cos(a) + ty * std::sin(a)) > 0.898794046299167) continue;
        for (double m : {1.08, 1.25, 1.45})
            st.offs.emplace_back(int(std::round(g.R * std::cos(a) * m)), int(std::round(g.R * std::sin(a) * m)));
    }
    if (st.offs.size() < 12) return out;
    for (const auto& [ox, oy] : st.offs) {
        st.minOx = std::min(st.minOx, ox);
        st.maxOx = std::max(st.maxOx, ox);
        st.minOy = std::min(st.minOy, oy);
        st.maxOy = std::max(st.maxOy, oy);
    }

    st.overlap = index_.touches(g.group, g.X, g.Y, (prof_.outer * g.rPx + 6.15 * g.R + 2) / W);
    st.mask.assign(st.offs.size(), 1);
    if (st.overlap) {
        int on = 0;
        for (std::size_t o = 0; o < st.offs.size(); ++o) {
            if (insideOther(g.group, std::int64_t(px) + st.offs[o].first, std::int64_t(py) + st.offs[o].second))
                st.mask[o] = 0;
            on += st.mask[o];
        }
        if (on <= 11) std::fill(st.mask.begin(), st.mask.end(), 1);
    }

    std::optional<Ring> spot = ringVals(st, px, py, false, false);
    if (!spot) {
        st.limpiar = true;
        spot = ringVals(st, px, py, false, true);
        if (!spot) return out;
    }
    int nValid = 0;
    for (std::size_t o = 0; o < st.offs.size(); ++o) nValid += !std::isnan((*spot)[3 * o]);
    for (std::size_t o = 0; o < st.offs.size(); ++o) {
        if (!st.mask[o]) continue;
        Tap t;
        const auto [ox, oy] = st.offs[o];
        t.cover = std::ptrdiff_t(oy) * (canvas_.maxX() - canvas_.minX() + 1) + ox;
        t.src = 4 * t.cover;
        t.inSpot = !std::isnan((*spot)[3 * o]);
        for (int c = 0; c < 3; ++c) t.spot[c] = double((*spot)[3 * o + std::size_t(c)]);
        st.taps.push_back(t);
    }

    int Dx = 0, Dy = 0;
    bool given = false;
    if (p.manual) {
        Dx = int(std::clamp(px + std::round(p.dx * W), 0.0, W - 1));
        Dy = int(std::clamp(py + std::round(p.dy * H), 0.0, H - 1));
        given = !p.autoDonor;
        if (p.autoDonor) {
            double nx = p.x + p.dx, ny = p.y + p.dy;
            given = nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1 && !index_.touches(g.group, nx, ny * H / W, 0.97 * g.rOut);
        }
    }

    if (!given) {
        // Candidates lie at most 4.6 R (and rounding) from the spot.
        const Nearby near(index_, g.group, double(px) / W, double(py) / W, st.overlap ? (4.6 * g.R + 2) / W : -1, g.rOut);
        std::vector<Cand> cands;
        // Only the lowest score matters for the first variant: a donor whose
        // partial sum already clearly exceeds the best so far is dropped early.
        // The margin covers the rounding of the final scaling.
        const bool onlyBest = p.v <= 0;
        double lowest = std::numeric_limits<double>::infinity();
        auto tryCand = [&](double cxd, double cyd, double factor, double ang, double lado, double m) {
            if (!donanteLibre(st, near, cxd, cyd)) return;
            const double above = onlyBest ? lowest / factor * (1 + 1e-9) : std::numeric_limits<double>::infinity();
            auto score = puntua(st, *spot, nValid, std::int64_t(cxd), std::int64_t(cyd), above);
            if (!score) return;
            cands.push_back({*score * factor, int(cxd), int(cyd), ang, lado, m});
            lowest = std::min(lowest, cands.back().score);
        };
        if (hasDir) {
            const double th0 = std::atan2(tx, -ty);
            static constexpr double kFan[] = {0, 0.3, -0.3, 0.6, -0.6, 0.87, -0.87};
            static constexpr double kFanMul[] = {2.0, 2.6, 3.2, 3.9, 4.6};
            static constexpr double kMul[] = {2.0, 2.6, 3.2, 3.9};
            std::span<const double> offsets = sw_.fan ? std::span<const double>(kFan) : std::span<const double>(kFan, 1);
            std::span<const double> muls = sw_.fan ? std::span<const double>(kFanMul) : std::span<const double>(kMul);
            for (double sg : {1.0, -1.0})
                for (double o : offsets)
                    for (double m : muls) {
                        double cxd = px + std::round(g.R * sg * std::cos(th0 + o) * m);
                        double cyd = py + std::round(g.R * sg * std::sin(th0 + o) * m);
                        double factor = sw_.fan ? 1 + 0.04 * (m - 2) : 1;
                        tryCand(cxd, cyd, factor, std::atan2(sg * std::sin(th0 + o), sg * std::cos(th0 + o)), sg, m);
                    }
        } else {
            for (int j = 0; j < 36; ++j) {
                double a = 2 * kPi * j / 36 + 0.13;
                for (double m : {1.8, 2.4, 3.0, 3.8})
                    tryCand(px + std::round(g.R * std::cos(a) * m), py + std::round(g.R * std::sin(a) * m),
                            1 + 0.05 * (m - 1.8), a, 1, m);
            }
        }
        if (cands.empty()) return out;
        auto firstLowest = [](const std::vector<const Cand*>& list) {
            const Cand* b = nullptr;
            for (const Cand* c : list)
                if (!b || c->score < b->score) b = c;
            return b;
        };
        std::vector<const Cand*> all;
        for (const Cand& c : cands) all.push_back(&c);
        const Cand* best = firstLowest(all);
        if (p.v > 0) {
            if (hasDir) {
                std::vector<const Cand*> keep;
                for (const Cand* c : all) {
                    if ((p.v & 2) && c->dist < 3.2) continue;
                    if ((p.v & 1) && c->lado == best->lado) continue;
                    keep.push_back(c);
                }
                if (!keep.empty()) best = firstLowest(keep);
            } else {
                std::vector<const Cand*> sorted = all;
                std::stable_sort(sorted.begin(), sorted.end(), [](const Cand* a, const Cand* b) { return a->score < b->score; });
                std::vector<const Cand*> kept;
                for (const Cand* c : sorted) {
                    if (kept.size() >= 8) break;
                    bool apart = std::all_of(kept.begin(), kept.end(), [&](const Cand* q) {
                        return std::fabs(std::remainder(c->ang - q->ang, 2 * kPi)) >= kPi / 4;
                    });
                    if (kept.empty() || apart) kept.push_back(c);
                }
                best = kept[std::size_t(p.v) % kept.size()];
            }
        }
        Dx = best->x;
        Dy = best->y;
        if (p.idx >= 0) {
            out.report = true;
            out.rdx = (Dx - px) / W;
            out.rdy = (Dy - py) / H;
        }
    }

    double gains[3] = {1, 1, 1};
    if (!p.clonar) {
        auto donorRing = ringVals(st, Dx, Dy, true, st.limpiar);
        if (donorRing) {
            double ss[3] = {0, 0, 0}, ds[3] = {0, 0, 0};
            for (std::size_t o = 0; o < st.offs.size(); ++o) {
                if (std::isnan((*spot)[3 * o]) || std::isnan((*donorRing)[3 * o])) continue;
                for (int c = 0; c < 3; ++c) {
                    ss[c] += (*spot)[3 * o + c];
                    ds[c] += (*donorRing)[3 * o + c];
                }
            }
            for (int c = 0; c < 3; ++c) gains[c] = std::clamp(ss[c] / std::max(ds[c], 1.0), 0.55, 1.8);
        }
    }
    out.paint = true;
    out.patch = {px, py, g.rPx, Dx - px, Dy - py, g.group, esTrazo, gains[0], gains[1], gains[2], p.clonar};
    return out;
}

HealProfile profileOf(std::optional<double> feather, std::optional<double> opacity, int W, int H) {
    HealProfile prof;
    if (feather) {
        double f = std::isfinite(*feather) ? std::clamp(*feather, 0.0, 1.0) : 0.0;
        prof.inner = 0.92 - 0.5 * f;
        prof.outer = 1.03 + 0.3 * f;
    }
    prof.width = std::max(prof.outer - prof.inner, 0.05);
    prof.opacity = opacity ? (std::isfinite(*opacity) ? std::clamp(*opacity, 0.0, 1.0) : 1.0) : 1.0;
    prof.scale = std::max(std::max(W, H) / 1600.0, 1.0);
    return prof;
}

}  // namespace

Image contentAwareHeal(const Image& image, const std::vector<HealPt>& points, std::optional<double> feather,
                       std::optional<double> opacity) {
    return contentAwareHeal(image, points, feather, opacity, healSwitches());
}

Image contentAwareHeal(const Image& image, const std::vector<HealPt>& points, std::optional<double> feather,
                       std::optional<double> opacity, const HealSwitches& sw) {
    const int W = image.width(), H = image.height();
    if (image.empty() || W >= 40000 || H >= 40000 || W < 9 || H < 9 || points.empty()) return image;
    HealInforme* informe = healInformeActual();  // once, on the calling thread

    std::map<double, int> strokeCounts;
    for (const HealPt& p : points)
        if (p.s > 0) ++strokeCounts[p.s];
    const HealProfile prof = profileOf(feather, opacity, W, H);

    std::vector<Geo> geo(points.size());
    std::map<double, int> strokeGroup;
    int nextGroup = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const HealPt& p = points[k];
        Geo& g = geo[k];
        if (p.s > 0 && strokeCounts[p.s] > 1) {
            auto [it, fresh] = strokeGroup.emplace(p.s, nextGroup);
            if (fresh) ++nextGroup;
            g.group = it->second;
        } else {
            g.group = nextGroup++;
        }
        g.rPx = std::max(p.r * W, 1.5 * prof.scale);
        g.R = std::max(g.rPx, 4 * prof.scale);
        g.X = p.x;
        g.Y = p.y * H / W;
        g.rOut = prof.outer * g.rPx / W;
        double pxd = std::round(p.x * W), pyd = std::round(p.y * H);
        g.inside = std::isfinite(pxd) && std::isfinite(pyd) && pxd >= 0 && pxd < W && pyd >= 0 && pyd < H;
        if (g.inside) {
            g.px = int(pxd);
            g.py = int(pyd);
        }
    }
    const SpatialIndex index(geo);

    // The heal region: every spot's search area, and every given donor's.
    double minX = std::numeric_limits<double>::max(), minY = minX;
    double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
    auto abarca = [&](double cx, double cy, double h) {
        minX = std::min(minX, std::floor(cx - h));
        maxX = std::max(maxX, std::ceil(cx + h));
        minY = std::min(minY, std::floor(cy - h));
        maxY = std::max(maxY, std::ceil(cy + h));
    };
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Geo& g = geo[k];
        if (!g.inside || !(g.R <= kLargestRadius)) continue;
        double gm = 2 * prof.scale + (prof.outer + 0.03) * g.rPx + 3;
        abarca(g.px, g.py, 6.15 * g.R + gm);
        if (points[k].manual) {
            double Dx = std::clamp(g.px + std::round(points[k].dx * W), 0.0, W - 1.0);
            double Dy = std::clamp(g.py + std::round(points[k].dy * H), 0.0, H - 1.0);
            if (std::isfinite(Dx) && std::isfinite(Dy)) abarca(Dx, Dy, 1.5 * g.R + gm);
        }
    }
    minX = std::max(minX, 0.0);
    minY = std::max(minY, 0.0);
    maxX = std::min(maxX, W - 1.0);
    maxY = std::min(maxY, H - 1.0);
    if (!(minX <= maxX && minY <= maxY)) return image;

    HealCanvas canvas(image, int(minX), int(minY), int(maxX), int(maxY));
    const CoverMap cover(geo, W, canvas.minX(), canvas.minY(), canvas.maxX(), canvas.maxY());
    const PointHealer healer(points, geo, index, cover, strokeCounts, canvas, prof, sw);

    // Donor search reads only the source buffer, so points are searched in
    // parallel and painted afterwards in point order.
    std::vector<Decision> decisions(points.size());
    tbb::parallel_for(0, int(points.size()), [&](int k) { decisions[std::size_t(k)] = healer.heal(k); });

    std::vector<Parche> patches;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Decision& d = decisions[k];
        if (d.report && informe) informe->donantes.push_back({points[k].idx, d.rdx, d.rdy});
        if (d.paint) patches.push_back(d.patch);
    }
    // Classic patches first, in point order; strokes are blended over them.
    std::vector<const Parche*> classic;
    for (const Parche& p : patches)
        if (!(p.esTrazo && sw.poisson && !p.clonar)) classic.push_back(&p);
    canvas.pintaClasicos(classic, prof);
    if (sw.poisson && !patches.empty()) canvas.blendStrokes(patches, prof);
    return canvas.compose(image);
}

}  // namespace orv::adjust::retouch
