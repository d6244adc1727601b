// Derived quantities and cache-key text of the conversion settings, and the
// evaluation of an analysis's per-channel density curves.
#include "engine/records.h"

#include "engine/density/Constants.h"
#include "platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace orv::engine {

using platform::formatFixed;

// A default-constructed settings object with static storage.
const DensityConvParams DensityConvParams::neutral{};

// ---- DensityConvParams ----------------------------------------------------

std::optional<std::array<float, 3>> DensityConvParams::baseFija() const {
    // Written as "> 0" so a NaN counts as not positive.
    if (baseR > 0 && baseG > 0 && baseB > 0) return std::array<float, 3>{float(baseR), float(baseG), float(baseB)};
    // Any base channel that is zero, negative or NaN drops the fixed base altogether.
    return std::nullopt;
}

// None unless bn is positive, which also rejects NaN; a bnFiltro outside 1 to 4 takes the default
// row.
std::optional<std::array<float, 3>> DensityConvParams::pesosBN() const {
    if (!(bn > 0)) return std::nullopt;
    switch (bnFiltro) {
        case 1: return std::array<float, 3>{0.37f, 0.63f, 0.0f};
        case 2: return std::array<float, 3>{0.63f, 0.43f, -0.06f};
        case 3: return std::array<float, 3>{1.13f, -0.01f, -0.12f};
        case 4: return std::array<float, 3>{0.09f, 0.87f, 0.04f};
        default: return std::array<float, 3>{0.27f, 0.57f, 0.16f};
    }
}

// Maps a slider setting to its effect: v / 100 limited to [-1, 1], magnitude raised to 1.7, sign
// kept. Example: 50 gives 0.5^1.7 ≈ 0.308, -50 gives -0.308, 250 gives 1.
float DensityConvParams::slider(double v) {
    double t = v / 100.0;
    double sign = 1, mag = 1;
    // The negated test also sends NaN here, so an unreadable value acts as full positive effect.
    if (!(t < 1)) {
        // t >= 1 or NaN: full positive effect.
    } else if (t < -1) {
        sign = -1;
    } else {
        sign = t < 0 ? -1 : 1;
        mag = std::fabs(t);
    }
    return float(sign * std::pow(mag, 1.7));
}

// Each derived quantity scales slider(); e.g. exposure 100 gives expD 0.35, and warmth -100 gives
// warmT 0.
float DensityConvParams::expD() const { return slider(exposure) * 0.35f; }
float DensityConvParams::redD() const { return slider(red) * 0.15f; }
float DensityConvParams::blueD() const { return slider(blue) * 0.15f; }
float DensityConvParams::warmT() const { return slider(warmth) + 1.0f; }
// labS, vibK and skyS turn negative settings into zero effect.
float DensityConvParams::labS() const { return std::max(slider(lab), 0.0f); }
float DensityConvParams::vibK() const { return std::max(slider(vib), 0.0f) * 2.6f; }
float DensityConvParams::skyS() const { return std::max(slider(sky), 0.0f); }
float DensityConvParams::contrastK() const { return slider(contrast); }
float DensityConvParams::shadowsK() const { return slider(shadows); }
float DensityConvParams::highlightsK() const { return slider(highlights); }

// Neutral settings add nothing, so their preview and faithful keys end at the frame key. Sliders
// are printed with zero decimals, so values that print alike share a key and only exactKey tells
// them apart.
std::string DensityConvParams::cacheKey() const {
    if (isNeutral()) return {};
    std::string k = "|cp";
    auto num = [&](double v) { k += formatFixed(v, 0); k += ','; };
    num(exposure);
    num(red);
    num(blue);
    num(warmth);
    k += std::to_string(profile);
    k += ',';
    num(lab);
    num(vib);
    num(sky);
    num(contrast);
    num(shadows);
    num(highlights);
    k += formatFixed(rangoAltas, 0);
    // The base suffix appears only when baseFija accepts all three values, printed to five
    // decimals.
    if (baseFija()) {
        k += "|b" + formatFixed(baseR, 5) + ',' + formatFixed(baseG, 5) + ',' + formatFixed(baseB, 5);
    }
    // The bn and sombrasMagenta suffixes appear only when those values are positive.
    if (bn > 0) k += "|bn" + std::to_string(bnFiltro);
    if (sombrasMagenta > 0) k += "|sm" + formatFixed(sombrasMagenta, 0);
    return k;
}

// Writes all 18 fields in a fixed order, each followed by ',', with none skipped for neutral
// values as cacheKey skips them; about 8 characters are reserved per field.
std::string DensityConvParams::exactKey() const {
    std::string k;
    k.reserve(18 * 8);
    // A generic lambda, so to_chars takes its int or double form from each argument's type.
    auto add = [&](auto v) {
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        k.append(buf, r.ptr);
        k += ',';
    };
    // -0 and 0 are equal settings; give them one text.
    auto addD = [&](double v) { add(v == 0 ? 0.0 : v); };
    addD(exposure); addD(red); addD(blue); addD(warmth); add(profile);
    addD(lab); addD(vib); addD(sky); addD(contrast); addD(shadows); addD(highlights);
    addD(rangoAltas); addD(baseR); addD(baseG); addD(baseB); addD(bn); add(bnFiltro);
    addD(sombrasMagenta);
    return k;
}

// ---- density curves -------------------------------------------------------

namespace {
// Lower limit on a segment's x width when dividing, so points with equal x give a steep but finite
// slope.
constexpr float kMinWidth = 1e-5f;
}

// Healthy means x strictly rising, y never falling, and both end segments strictly rising; fewer
// than two points count as healthy. Example: ys 0, 0, 1 fail because the first segment is flat.
bool DensityAnalysis::curvaSana(const std::vector<float>& xs, const std::vector<float>& ys) {
    std::size_t n = std::min(xs.size(), ys.size());
    if (n < 2) return true;
    for (std::size_t i = 1; i < n; ++i) {
        if (!(xs[i] > xs[i - 1])) return false;
        if (ys[i] < ys[i - 1]) return false;
    }
    return ys[0] < ys[1] && ys[n - 2] < ys[n - 1];
}

// Sorting is stable, so points with equal x keep their input order before they merge. Example: ys
// 1, 3, 2 of weight 1 pool the last two into 2.5, giving 1, 2.5, 2.5.
ChannelCurve::Monotone ChannelCurve::repaired(const std::vector<float>& xs, const std::vector<float>& ys) {
    std::size_t n = std::min(xs.size(), ys.size());
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return xs[a] < xs[b]; });

    // Points closer than 1e-6 in x merge into one, averaging y by weight.
    Monotone m;
    std::vector<double>& X = m.x;
    std::vector<double> Yk, W;
    for (std::size_t i : order) {
        double px = xs[i], py = ys[i];
        // X.back() keeps the group's first x, so later points merge only while they are within
        // 1e-6 of that point.
        if (!X.empty() && px - X.back() < 1e-6) {
            Yk.back() = (Yk.back() * W.back() + py) / (W.back() + 1);
            W.back() += 1;
        } else {
            X.push_back(px);
            Yk.push_back(py);
            W.push_back(1);
        }
    }
    // One point or none leaves nothing to order.
    if (X.size() <= 1) {
        m.y = Yk;
        return m;
    }

    // Pool adjacent violators (weighted isotonic regression).
    struct Block { double value, weight; std::size_t members; };
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < X.size(); ++i) {
        blocks.push_back({Yk[i], W[i], 1});
        // Pooling can cascade backward: a merged block that is lower than the one before it is
        // pooled again.
        while (blocks.size() >= 2 && blocks[blocks.size() - 2].value > blocks.back().value) {
            Block b = blocks.back();
            blocks.pop_back();
            Block& a = blocks.back();
            a.value = (a.value * a.weight + b.value * b.weight) / (a.weight + b.weight);
            a.weight += b.weight;
            a.members += b.members;
        }
    }
    m.y.reserve(X.size());
    // Each block expands to one y per merged x, so m.y has the same length as m.x.
    for (const auto& b : blocks) m.y.insert(m.y.end(), b.members, b.value);
    return m;
}

// Empty means identity and one point a unit-slope shift; otherwise values are interpolated inside
// and extended linearly outside.
float ChannelCurve::Monotone::at(float v) const {
    const std::vector<double>& X = x;
    const std::vector<double>& Y = y;
    if (X.empty()) return v;
    if (X.size() == 1) return float(Y[0] + (double(v) - X[0]));
    const std::size_t last = X.size() - 1;
    auto pendiente = [&](std::size_t i, std::size_t j) {
        double s = (Y[j] - Y[i]) / std::max(X[j] - X[i], double(kMinWidth));
        // Limiting the slope to [0.25, 4] keeps the extensions from going flat or vertical.
        return std::clamp(s, 0.25, 4.0);
    };
    const double xd = v;
    // Below the first x the curve extends with the slope to the first point of higher y, or with
    // slope 1 when every y equals the first.
    if (xd <= X[0]) {
        double slope = 1;
        for (std::size_t k = 1; k <= last; ++k)
            if (Y[k] > Y[0]) { slope = pendiente(0, k); break; }
        return float(Y[0] + (xd - X[0]) * slope);
    }
    // Above the last x the slope to the last point of lower y is used, or 1 when every y equals
    // the last.
    if (xd >= X[last]) {
        double slope = 1;
        for (std::size_t k = last; k-- > 0;)
            if (Y[k] < Y[last]) { slope = pendiente(k, last); break; }
        return float(Y[last] + (xd - X[last]) * slope);
    }
    std::size_t i = 0;
    while (i + 1 < last && !(xd <= X[i + 1])) ++i;
    return float(Y[i] + (xd - X[i]) * (Y[i + 1] - Y[i]) / std::max(X[i + 1] - X[i], double(kMinWidth)));
}

// Repairs the points on every call; a ChannelCurve keeps its repair for repeated use.
float DensityAnalysis::curvaMonotona(const std::vector<float>& xs, const std::vector<float>& ys, float x) {
    return ChannelCurve::repaired(xs, ys).at(x);
}

// Keeps pointers into a's control vectors, so a must outlive the curve and keep those vectors. A
// bad channel or fewer than two points returns early, leaving kind_ at its default.
ChannelCurve::ChannelCurve(const DensityAnalysis& a, int channel) {
    if (channel < 0 || std::size_t(channel) >= a.ctrlX.size() || std::size_t(channel) >= a.ctrlY.size()) return;
    xs_ = &a.ctrlX[std::size_t(channel)];
    ys_ = &a.ctrlY[std::size_t(channel)];
    n_ = std::min(xs_->size(), ys_->size());
    if (n_ < 2) return;
    // Healthy points are read as given; other points are repaired once, here.
    if (DensityAnalysis::curvaSana(*xs_, *ys_)) {
        kind_ = Kind::points;
    } else {
        kind_ = Kind::repaired;
        monotone_ = repaired(*xs_, *ys_);
    }
}

// Healthy points: linear inside, and outside the end segments' own slopes extended without limits,
// unlike Monotone::at.
float ChannelCurve::operator()(float x) const {
    switch (kind_) {
        case Kind::identity: return x;
        case Kind::repaired: return monotone_.at(x);
        case Kind::points: break;
    }
    const std::vector<float>& xs = *xs_;
    const std::vector<float>& ys = *ys_;
    const std::size_t n = n_;
    auto seg = [&](std::size_t i) {
        return ys[i] + (x - xs[i]) * (ys[i + 1] - ys[i]) / std::max(xs[i + 1] - xs[i], kMinWidth);
    };
    if (x <= xs[0]) return seg(0);
    if (x >= xs[n - 1])
        return ys[n - 1] + (x - xs[n - 1]) * (ys[n - 1] - ys[n - 2]) / std::max(xs[n - 1] - xs[n - 2], kMinWidth);
    std::size_t i = 0;
    while (i + 2 < n && !(x <= xs[i + 1])) ++i;
    return seg(i);
}

// Builds a fresh ChannelCurve on every call, so a curve that needs repair is repaired each time.
float DensityAnalysis::curve(int channel, float x) const { return ChannelCurve(*this, channel)(x); }

namespace {

// The densest film the engine reads lies log10(densityLUTMax / densityEps),
// about 4.2, above its base; measured curves, points and percentiles stay
// within that. Twice as far is no longer a measurement but a damaged number,
// and a base more than that many decades above the floor of transmissions
// would put every pixel beyond it.
constexpr float kLargestDensity = 8.0f;
constexpr float kLargestBase = 1e4f;  // densityEps raised by kLargestDensity decades

// NaN and infinity fail, as does any magnitude above 8.
bool plausibleDensity(float v) { return std::isfinite(v) && std::fabs(v) <= kLargestDensity; }

bool plausibleRows(const FloatRows& rows) {
    for (const auto& row : rows)
        for (float v : row)
            if (!plausibleDensity(v)) return false;
    return true;
}

}  // namespace

// Accepted only when the shape check passes, every base lies in (densityEps, kLargestBase], every
// control value and bp and wp are plausible with bp ≤ wp, and the lab percentiles and median
// chroma are plausible when present.
bool DensityAnalysis::convertible() const {
    if (!hasColorShape()) return false;
    for (std::size_t c = 0; c < 3; ++c)
        if (!(base[c] > densityEps && base[c] <= kLargestBase)) return false;
    if (!plausibleRows(ctrlX) || !plausibleRows(ctrlY)) return false;
    if (!plausibleDensity(bp) || !plausibleDensity(wp) || bp > wp) return false;
    if (labPcts && !plausibleRows(*labPcts)) return false;
    return !medChroma || plausibleDensity(*medChroma);
}

}  // namespace orv::engine
