#include "engine/density/Tables.h"

#include <algorithm>
#include <cmath>

#include "engine/density/Constants.h"
#include "engine/density/PixelConverter.h"

namespace orv::engine {

namespace {

constexpr int kBalanceSamples = 1024;  // the channel-balance map has 1025 samples
constexpr int kKernelRadius = 72;      // Gaussian of sigma 24 samples, 145 weights

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float transmissionOfEntry(int j) { return float(j) / float(densityLUTN - 1) * densityLUTMax; }

// In double so that white encodes to exactly 1 (in float, 1.055 - 0.055 is
// one step short of it).
float srgbEncode(float y) {
    const double v = y <= 0.0031308f ? 12.92 * y : 1.055 * std::pow(double(y), 1.0 / 2.4) - 0.055;
    return clamp01(float(v));
}

// The per-channel input stage: transmission -> normalised density.
struct ChannelStage {
    std::optional<ChannelCurve> curve;  // the analysis's curve for this channel
    float base = densityEps, offset = 0, warm = 1, bp = 0, span = 1;

    float fromDensity(float d) const { return warm * (offset + (*curve)(d) - bp) / span; }
    float fromTransmission(float t) const {
        const double d = std::log10(std::max(double(base) / double(std::max(t, densityEps)), 1.0));
        return fromDensity(float(d));
    }
};

// Narrowest density range the tables spread over the whole tone scale. A
// frame with less than this (a blank or nearly uniform scan) has no tones to
// spread; a narrower span would turn the tables' own step (about 1.6e-4
// density near full transmission) into full white in whichever channel the
// base happens to fall one entry lower, so a flat scan would come out in a
// pure colour.
constexpr float kMinSpan = 0.05f;

// The transmission of the entry a pixel equal to the film base reads. A
// pixel is looked up by truncation, so its entry may stand for a transmission
// just below the base and read a small density that is not in the picture.
float baseOnTableGrid(float base) { return std::max(transmissionOfEntry(densityTableIndex(base)), densityEps); }

std::array<ChannelStage, 3> channelStages(const DensityAnalysis& a, const DensityConvParams& conv) {
    const bool degenerate = !(a.wp - a.bp >= kMinSpan);
    const float span = degenerate ? kMinSpan : a.wp - a.bp;
    const float expD = conv.expD();
    const std::array<float, 3> offsets = {expD + conv.redD(), expD, expD + conv.blueD()};
    const float warmT = conv.warmT();
    std::array<ChannelStage, 3> st;
    for (std::size_t c = 0; c < 3; ++c) {
        st[c].curve.emplace(a, int(c));
        st[c].base = std::max(a.base[c], densityEps);
        // Without a tone range every channel must read its base as density 0,
        // or the channels part on the table's rounding alone.
        if (degenerate) st[c].base = baseOnTableGrid(st[c].base);
        st[c].offset = offsets[c];
        st[c].warm = 1 + warmT * (densityWarm[c] - 1);
        st[c].bp = a.bp;
        st[c].span = span;
    }
    return st;
}

const std::array<float, 2 * kKernelRadius + 1>& balanceKernel() {
    static const auto kernel = [] {
        std::array<float, 2 * kKernelRadius + 1> k{};
        double sum = 0;
        std::array<double, 2 * kKernelRadius + 1> w{};
        for (int i = 0; i <= 2 * kKernelRadius; ++i) {
            const double d = i - kKernelRadius;
            w[std::size_t(i)] = std::exp(-0.5 * d * d / 576.0);
            sum += w[std::size_t(i)];
        }
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = float(w[i] / sum);
        return k;
    }();
    return kernel;
}

// Pulls each channel's tones towards the median of the three channels at the
// negative's own percentiles, through a smoothed, bounded map.
void applyChannelBalance(DensityTables& t, const DensityAnalysis& a, const std::array<ChannelStage, 3>& st,
                         const BakeSettings& bake, float labS) {
    if (!(labS > 0.001f) || !a.labPcts || a.labPcts->size() != 3) return;
    const FloatRows& pcts = *a.labPcts;
    // Lists of unequal length (only from a damaged record) use the shortest.
    const std::size_t m = std::min({pcts[0].size(), pcts[1].size(), pcts[2].size()});
    if (pcts[0].size() <= 2 || m <= 2) return;

    std::array<std::vector<float>, 3> P;
    std::vector<float> M(m);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < m; ++k) P[c].push_back(densityBake(st[c].fromDensity(pcts[c][k]), bake));
    for (std::size_t k = 0; k < m; ++k) {
        std::array<float, 3> v = {P[0][k], P[1][k], P[2][k]};
        std::sort(v.begin(), v.end());
        M[k] = v[1];
    }
    const auto& kernel = balanceKernel();
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<float> xs = {0}, ys = {0};
        for (std::size_t k = 0; k < m; ++k)
            if (P[c][k] < 0.996f && P[c][k] > xs.back() + 0.004f && M[k] > ys.back()) {
                xs.push_back(P[c][k]);
                ys.push_back(M[k]);
            }
        xs.push_back(1);
        ys.push_back(1);

        std::array<float, kBalanceSamples + 1> G{}, F{};
        std::size_t J = 0;
        for (int I = 0; I <= kBalanceSamples; ++I) {
            const float x = float(I) / float(kBalanceSamples);
            while (J + 2 < xs.size() && !(x <= xs[J + 1])) ++J;
            G[std::size_t(I)] = ys[J] + (x - xs[J]) * (ys[J + 1] - ys[J]) / std::max(xs[J + 1] - xs[J], 0.00001f);
        }
        for (int K = 0; K <= kBalanceSamples; ++K) {
            float h = 0;
            for (int i = 0; i <= 2 * kKernelRadius; ++i)
                h += kernel[std::size_t(i)] * G[std::size_t(std::clamp(K + i - kKernelRadius, 0, kBalanceSamples))];
            const float x = float(K) / float(kBalanceSamples);
            F[std::size_t(K)] = clamp01(x + labS * std::clamp(h - x, -0.15f, 0.15f));
        }
        for (float& v : t[c]) {
            const float R = v * float(kBalanceSamples);
            const int i = std::clamp(int(R), 0, kBalanceSamples - 1);
            v = F[std::size_t(i)] + (R - float(i)) * (F[std::size_t(i) + 1] - F[std::size_t(i)]);
        }
    }
}

}  // namespace

BakeSettings::BakeSettings(const DensityConvParams& conv)
    : range(std::isnan(conv.rangoAltas) ? 0.0f : std::clamp(float(conv.rangoAltas / 100.0), 0.0f, 1.0f)),
      shoulder(0.82f - 0.22f * range),
      profile(conv.profile),
      hasTone(conv.hasTone()),
      shadowsK(conv.shadowsK()),
      highlightsK(conv.highlightsK()),
      contrastK(conv.contrastK()) {}

float densityTone(float x, std::int64_t profile) {
    x = clamp01(x);
    const float a = x * x * (3 - 2 * x);
    switch (profile) {
    case 1: return x;
    case 2: return 0.55f * x + 0.45f * a;
    case 3: return (0.15f * x + 0.85f * a) * 0.945f + 0.035f;
    case 4: return std::max(0.0f, 0.28f * x + 0.72f * a - 0.03f * std::pow(1 - x, 5.0f));
    case 5: {
        const float q = std::clamp((x - 0.55f) / 0.45f, 0.0f, 1.0f);
        return std::max(0.0f, 0.12f * x + 0.88f * a - 1.6f * q * q * (1 - q) * (1 - q));
    }
    default: return 0.24f * x + 0.76f * a;
    }
}

float densityToneShape(float x, const BakeSettings& s) {
    if (s.shadowsK != 0) x = x + 0.28f * s.shadowsK * std::pow(std::max(1 - 2 * x, 0.0f), 1.5f);
    if (s.highlightsK != 0) x = x + 0.28f * s.highlightsK * std::pow(std::max(2 * (x - 0.5f), 0.0f), 1.5f);
    x = clamp01(x);
    const float co = s.contrastK;
    if (co > 0) x = co * x * x * (3 - 2 * x) + (1 - co) * x;
    if (co < 0) x = (x - 0.5f) * (1 + co) + 0.5f;
    return clamp01(x);
}

float densityToneShape(float x, const DensityConvParams& conv) { return densityToneShape(x, BakeSettings(conv)); }

float densityBake(float x, const BakeSettings& s) {
    const float c = s.shoulder, r = s.range;
    float d;
    if (x > c) {
        const float e = std::min((x - c) / (1.3f - c), 1.0f);
        const float f = 1 - c;
        d = c + f * (1 - std::pow(1 - e, (1.3f - c) / f));
        if (r > 0) {
            const float xn = (x - c) / f;
            d = r * (c + f * xn / (xn + 1)) + (1 - r) * d;
        }
    } else if (x < 0.1f) {
        const float t = std::min((0.1f - x) / 0.185f, 1.0f);
        d = 0.1f * std::pow(1 - t, 1.85f);
    } else {
        d = x;
    }
    const float y = srgbEncode(clamp01(densityTone(d, s.profile)));
    return s.hasTone ? densityToneShape(y, s) : y;
}

float densityBake(float x, const DensityConvParams& conv) { return densityBake(x, BakeSettings(conv)); }

std::optional<DensityTables> densityLUTs(const DensityAnalysis& analysis, const DensityConvParams& conv) {
    if (!analysis.convertible()) return std::nullopt;
    const auto st = channelStages(analysis, conv);
    const BakeSettings bake(conv);
    DensityTables t;
    for (std::size_t c = 0; c < 3; ++c) {
        t[c].resize(densityLUTN);
        for (int j = 0; j < densityLUTN; ++j)
            t[c][std::size_t(j)] = densityBake(st[c].fromTransmission(transmissionOfEntry(j)), bake);
    }
    applyChannelBalance(t, analysis, st, bake, conv.labS());
    if (conv.sombrasMagenta > 0 && !(conv.bn > 0)) {
        const float k = float(std::min(conv.sombrasMagenta, 100.0) / 100.0) * 0.06f;
        for (float& v : t[1]) v = clamp01(v - k * std::pow(std::max(1 - 2 * v, 0.0f), 1.5f));
    }
    return t;
}

std::optional<DensityTables> densityNormLUTs(const DensityAnalysis& analysis, const DensityConvParams& conv) {
    if (!analysis.convertible()) return std::nullopt;
    const auto st = channelStages(analysis, conv);
    DensityTables t;
    for (std::size_t c = 0; c < 3; ++c) {
        t[c].resize(densityLUTN);
        for (int j = 0; j < densityLUTN; ++j)
            t[c][std::size_t(j)] = clamp01(0.5f * st[c].fromTransmission(transmissionOfEntry(j)));
    }
    return t;
}

}  // namespace orv::engine
