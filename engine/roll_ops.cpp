// Roll references and pooled roll colour: merging a roll's reference into a
// photo's own analysis, blending in the roll's pooled colour, pooling the
// colour of many analyses, and the effective analysis of a photo.
#include <algorithm>
#include <cmath>

#include "engine/ImageProcessor.h"

namespace orv::engine {

namespace {

// Median as the element at count/2 of the ascending list (the upper middle
// for an even count). `v` must not be empty.
float upperMedian(std::vector<float>& v) {
    auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The twelve sample densities 0 … f of a curve deviation, single precision.
float sampleX(int j, float f) { return float(j) / float(PooledColor::K - 1) * f; }

}  // namespace

DensityAnalysis ImageProcessor::mergedAnalysis(const DensityAnalysis& own, const std::optional<RollReference>& ref) {
    if (!ref) return own;
    const DensityAnalysis& r = ref->analysis;
    DensityAnalysis out = own;
    out.base = r.base;
    out.ctrlX = r.ctrlX;
    out.ctrlY = r.ctrlY;
    out.medChroma = r.medChroma;
    if (ref->syncExposure) {
        out.bp = r.bp;
        out.wp = r.wp;
    }
    if (r.labPcts) out.labPcts = r.labPcts;
    return out;
}

DensityAnalysis ImageProcessor::withPooledColor(const DensityAnalysis& own, const std::optional<PooledColor>& pooled) {
    // A damaged stored colour (missing rows) is left out rather than read
    // past its arrays; an analysis no conversion can use stays as it is, so
    // it is reported as the photo's, not blended into something else.
    if (!pooled || !pooled->hasColorShape() || !own.convertible()) return own;
    if (!own.medChroma || !(*own.medChroma >= 0.035f)) return own;
    float k = (*own.medChroma - 0.06f) / 0.1f;
    if (k < 0) return own;
    if (k >= 1) k = 1;
    if (k <= 0.001f) return own;

    DensityAnalysis out = own;
    const float f = std::max(own.base[1], 1e-4f);
    const float rr = own.base[0] / f, br = own.base[2] / f;
    out.base[0] = f * (rr + k * (pooled->ratioR - rr));
    out.base[1] = f;
    out.base[2] = f * (br + k * (pooled->ratioB - br));

    const float m = std::max(own.wp, 0.05f);
    for (int c = 0; c < 3; ++c) {
        std::vector<float> xs(PooledColor::K), ys(PooledColor::K);
        for (int j = 0; j < PooledColor::K; ++j) {
            const float x = sampleX(j, m);
            const float o = own.curve(c, x);
            xs[std::size_t(j)] = x;
            ys[std::size_t(j)] = o + k * (x + m * pooled->devN[std::size_t(c)][std::size_t(j)] - o);
        }
        out.ctrlX[std::size_t(c)] = std::move(xs);
        out.ctrlY[std::size_t(c)] = std::move(ys);
    }
    return out;
}

std::optional<PooledColor> ImageProcessor::pooledColor(const std::vector<DensityAnalysis>& analyses) {
    // Analyses no conversion can use (only possible from a damaged stored
    // record) are not pooled; the count is of those pooled.
    std::vector<const DensityAnalysis*> whole;
    whole.reserve(analyses.size());
    for (const auto& a : analyses)
        if (a.convertible()) whole.push_back(&a);
    if (whole.size() < 5) return std::nullopt;

    PooledColor pc;
    pc.devN.assign(3, std::vector<float>(PooledColor::K));
    std::vector<float> list(whole.size());
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < PooledColor::K; ++j) {
            for (std::size_t i = 0; i < whole.size(); ++i) {
                const float f = std::max(whole[i]->wp, 0.05f);
                const float x = sampleX(j, f);
                list[i] = (whole[i]->curve(c, x) - x) / f;
            }
            pc.devN[std::size_t(c)][std::size_t(j)] = upperMedian(list);
        }
    }
    std::vector<float> rs(whole.size()), bs(whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const float g = std::max(whole[i]->base[1], 1e-4f);
        rs[i] = whole[i]->base[0] / g;
        bs[i] = whole[i]->base[2] / g;
    }
    pc.ratioR = upperMedian(rs);
    pc.ratioB = upperMedian(bs);
    pc.n = std::int64_t(whole.size());
    return pc;
}

std::optional<DensityAnalysis> ImageProcessor::exportAnalysis(const std::string& path, const OwnAnalysisSource& own) {
    const Frame frame = convFrame(path);
    const auto ref = rollReference(path);
    if (ref && ref->syncExposure) return ref->analysis;
    auto mine = own ? own(path, frame) : std::nullopt;
    if (!mine) return std::nullopt;
    if (ref) return mergedAnalysis(*mine, ref);
    return withPooledColor(*mine, rollColor(path));
}

}  // namespace orv::engine
