#include "engine/classic/ClassicInversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/classic/ChannelAnalysis.h"
#include "engine/classic/ClassicMeasure.h"
#include "engine/classic/MeasureRender.h"
#include "engine/ImageProcessor.h"
#include "imaging/Parallel.h"

namespace orv::engine::classic {

using imaging::Image;
using imaging::filters::ChannelTable;
using imaging::filters::ColorControls;
using imaging::filters::CurvePoint;
using imaging::filters::LinearLightMatrix;
using imaging::filters::PerChannelTables;
using imaging::filters::TemperatureTint;
using imaging::filters::ToneCurve;

namespace {

// Measuring renders refuse pictures this wide or tall (as the platform's
// renderer would); the step is then skipped.
constexpr int kMeasurableLimit = 100000;

// Pixels sampled per axis inside each measuring pixel.
constexpr int kSamplesPerAxis = 4;

// The full picture through `chain`, reduced to `scale`: each measuring pixel
// is the mean of the chain's output at a k × k grid of full-size pixels
// spread over its area (the chain runs on full-size values, as the finished
// picture will; only then are they averaged).
Image sampledThrough(const Image& full, const ColorChain& chain, double scale) {
    const int w = int(full.width() * scale), h = int(full.height() * scale);
    if (w <= 0 || h <= 0) return {};
    Image out(w, h);
    constexpr int k = kSamplesPerAxis, n = k * k;
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        std::vector<float> buf(std::size_t(4 * n) * std::size_t(w));
        for (int y = y0; y < y1; ++y) {
            float* dst = buf.data();
            for (int x = 0; x < w; ++x)
                for (int j = 0; j < k; ++j) {
                    const int sy = std::min(int((y + (j + 0.5) / k) / scale), full.height() - 1);
                    for (int i = 0; i < k; ++i, dst += 4) {
                        const int sx = std::min(int((x + (i + 0.5) / k) / scale), full.width() - 1);
                        std::memcpy(dst, full.pixel(sx, sy), 4 * sizeof(float));
                    }
                }
            chain.process(buf.data(), n * w);
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                const float* p = buf.data() + std::size_t(4 * n) * std::size_t(x);
                float sum[4] = {0, 0, 0, 0};
                for (int s = 0; s < n; ++s)
                    for (int c = 0; c < 4; ++c) sum[c] += p[4 * s + c];
                for (int c = 0; c < 4; ++c) o[4 * x + c] = sum[c] / n;
            }
        }
    });
    return out;
}

// What a chain builder measures on: the full picture, read through the
// chain built so far at the few points each small measuring render needs.
struct MeasureBase {
    const Image& full;

    bool measurable() const {
        const int w = full.width(), h = full.height();
        return w > 0 && h > 0 && w < kMeasurableLimit && h < kMeasurableLimit;
    }
    // The picture through the chain built so far, at the scale that brings
    // its long side to `side`.
    Image through(const ColorChain& chain, int side) const {
        return sampledThrough(full, chain, measureScale(full.width(), full.height(), side));
    }
};

void appendWhiteBalance(ColorChain& chain, const MeasureBase& base, const std::optional<NormRect>& rect) {
    if (!base.measurable()) return;
    if (auto wb = whiteBalanceFor(toBitmap8(base.through(chain, kBalanceSide)), rect)) chain.add(*wb);
}

void appendStretch(ColorChain& chain, const MeasureBase& base) {
    if (!base.measurable()) return;
    if (auto s = stretchFor(toBitmap8(base.through(chain, kStretchSide)))) chain.add(*s);
}

ColorControls saturationOnly(float s) { return {s, 0, 1}; }

ToneCurve toneProfileCurve(ToneProfile p) {
    switch (p) {
        case ToneProfile::logarithmic: return ToneCurve({{0, 0}, {0.15, 0.22}, {0.4, 0.5}, {0.7, 0.78}, {1, 1}});
        case ToneProfile::standard: return ToneCurve({{0, 0}, {0.25, 0.22}, {0.5, 0.5}, {0.75, 0.78}, {1, 1}});
        default: return {};
    }
}

// Per-channel power (the median matching) and the tone profile act on each
// channel of the clamped inversion alone, so they fold into one table per
// channel, sampled on 0..1 where every such value lies.
PerChannelTables channelCurves(double redExp, double blueExp, ToneProfile profile) {
    const ToneCurve curve = toneProfileCurve(profile);
    const bool gamma = profile == ToneProfile::linearGamma;
    auto make = [&](double exponent) {
        if (exponent == 1.0 && curve.isIdentity() && !gamma) return ChannelTable();
        return ChannelTable([=](float v) {
            double x = v > 0 ? std::pow(double(v), exponent) : double(v);  // exponent of the median match
            if (gamma) x = x > 0 ? std::pow(x, 0.88) : x;                  // linear-gamma profile
            return float(curve.isIdentity() ? x : curve.evaluate(x));
        });
    };
    return {make(redExp), make(1.0), make(blueExp)};
}

SplitToning splitToning(const FilmCharacter& c) {
    SplitToning t;
    const ToneCurve shadow({{0, 1}, {0.25, 0.5}, {0.5, 0.12}, {0.75, 0}, {1, 0}});
    const ToneCurve highlight({{0, 0}, {0.25, 0}, {0.5, 0.12}, {0.75, 0.5}, {1, 1}});
    t.shadowMask = shadow.table();
    t.highlightMask = highlight.table();
    t.shadowBias[0] = float(0.0018 * c.shadowWarmth);
    t.shadowBias[1] = float(0.0018 * c.shadowGreen);
    t.shadowBias[2] = float(-0.0018 * c.shadowWarmth);
    t.highlightBias[0] = float(0.0015 * c.highlightWarmth + 0.00075 * c.highlightMagenta);
    t.highlightBias[1] = float(-0.0015 * c.highlightMagenta);
    t.highlightBias[2] = float(0.00075 * c.highlightMagenta - 0.0015 * c.highlightWarmth);
    return t;
}

ColorChain matrixChain(const MeasureBase& base, const ChannelAnalysis& a, const FilmCharacter& character) {
    const double dR = a.rBlack - a.rWhite, dG = a.gBlack - a.gWhite, dB = a.bBlack - a.bWhite;
    ColorChain chain;
    // Each channel becomes (black − value) / (black − white), clamped.
    ChannelAffine levels;
    levels.gain[0] = float(-1 / dR); levels.bias[0] = float(a.rBlack / dR);
    levels.gain[1] = float(-1 / dG); levels.bias[1] = float(a.gBlack / dG);
    levels.gain[2] = float(-1 / dB); levels.bias[2] = float(a.bBlack / dB);
    levels.clamp = true;
    chain.add(levels);

    double redExp = 1, blueExp = 1;
    if (!character.isBW && base.measurable()) {
        const Image r = base.through(chain, kMedianSide);
        if (auto med = medianOfChannels(r, a.contentRect))
            if (auto e = medianExponents(*med)) { redExp = (*e)[0]; blueExp = (*e)[1]; }
    }
    chain.add(channelCurves(redExp, blueExp, character.toneProfile));

    if (character.isBW) chain.add(ColorControls{0, 0, 1.05f});
    else appendWhiteBalance(chain, base, a.contentRect);

    appendFilmCharacter(chain, character);
    appendStretch(chain, base);
    return chain;
}

}  // namespace

void appendFilmCharacter(ColorChain& chain, const FilmCharacter& c) {
    if (c.saturationBoost != 0) chain.add(saturationOnly(float(1 + c.saturationBoost)));
    if (c.warmth != 0) chain.add(LinearLightMatrix(TemperatureTint{6500 + c.warmth, c.tintShift, 6500, 0}));
    if (c.blacksAdjust != 0 || c.whitesAdjust != 0 || c.lightsAdjust != 0 || c.darksAdjust != 0 || c.labFade != 0) {
        const double glow = 0.004 * c.labGlow;
        const ToneCurve curve({
            {0, std::max(0.0, 0.004 * c.labFade)},
            {0.25, std::clamp(0.25 + 0.002 * c.blacksAdjust + 0.002 * c.darksAdjust, 0.0, 1.0)},
            {0.5, 0.5},
            {0.75, std::clamp(0.75 + 0.002 * c.whitesAdjust + 0.002 * c.lightsAdjust, 0.0, 1.0)},
            {1, glow > 0 ? 1 - glow : 1.0},
        });
        chain.add(curve.table());
    }
    if (c.shadowWarmth != 0 || c.shadowGreen != 0 || c.highlightWarmth != 0 || c.highlightMagenta != 0)
        chain.add(splitToning(c));
}

ColorChain simpleInvertChain(const Image& negative, const FilmCharacter& character) {
    const MeasureBase base{negative};
    ColorChain chain;
    ChannelAffine invert;
    for (int c = 0; c < 3; ++c) { invert.gain[c] = -1; invert.bias[c] = 1; }
    chain.add(invert);
    if (!character.isBW) appendWhiteBalance(chain, base, std::nullopt);
    chain.add(ColorControls{float(1 + character.saturationBoost), 0, 1.15f});
    if (character.isBW) chain.add(saturationOnly(0));
    appendFilmCharacter(chain, character);
    appendStretch(chain, base);
    if (character.isBW) chain.add(saturationOnly(0));
    return chain;
}

FilmCharacter characterFor(std::string_view stock, const ChannelAnalysis& a) {
    FilmCharacter character = filmCharacterForStock(stock);
    // The prefix test is on the name as given: "BW…" is a colour stock name.
    character.isBW = a.detectedBW || stock.starts_with("bw") || character.isBW;
    return character;
}

ColorChain classicChain(const Image& negative, const ChannelAnalysis& a, const FilmCharacter& character) {
    const bool levelsApart = a.rBlack - a.rWhite > 0.05 && a.gBlack - a.gWhite > 0.05 && a.bBlack - a.bWhite > 0.05;
    if (!levelsApart) return simpleInvertChain(negative, character);
    return matrixChain(MeasureBase{negative}, a, character);
}

namespace {

// With a key, the cached analysis of that key, else measured and stored;
// without one, measured afresh. The user frame is not part of the key. The
// analysis render is only made on a miss, and outside the render queue, so
// conversions of different photos reduce their pictures in parallel; an
// analysis whose picture may predate a clear is answered but not kept.
template <class RenderFn>
ChannelAnalysis analysisFor(ImageProcessor& engine, const std::optional<std::string>& cacheKey,
                            const std::optional<NormRect>& userFrame, const CacheTicket* given, RenderFn render) {
    std::optional<CacheTicket> ticket;
    if (cacheKey) {
        ticket = given ? *given : engine.cacheTicket(*cacheKey);
        auto hit = engine.onRenderQueue([&](auto& analysisCacheMap) -> std::optional<ChannelAnalysis> {
            if (auto it = analysisCacheMap.find(*cacheKey); it != analysisCacheMap.end()) return it->second;
            return std::nullopt;
        });
        if (hit) return *hit;
    }
    const Image bitmap = render();
    return engine.onRenderQueue([&](auto& analysisCacheMap) {
        if (!cacheKey) return analyzeBitmap(bitmap, userFrame);
        ChannelAnalysis a = analyzeBitmap(bitmap, userFrame);
        // Read before the last clear: the cache may hold the file as it is
        // now, this picture may not.
        if (engine.clearedSince(*ticket)) return a;
        // Another caller may have stored it meanwhile: every caller gets the one kept.
        if (auto it = analysisCacheMap.find(*cacheKey); it != analysisCacheMap.end()) return it->second;
        analysisCacheMap.emplace(*cacheKey, a);
        return a;
    });
}

}  // namespace

ColorChain measureNegative(ImageProcessor& engine, const Image& negative, std::string_view stock,
                           const std::optional<std::string>& cacheKey, const std::optional<NormRect>& userFrame,
                           const CacheTicket* ticket) {
    const ChannelAnalysis a = analysisFor(engine, cacheKey, userFrame, ticket, [&] {
        return renderScaled(negative, measureScale(negative.width(), negative.height(), kAnalysisSide)).image;
    });
    return classicChain(negative, a, characterFor(stock, a));
}

Image invertNegative(ImageProcessor& engine, const Image& negative, std::string_view stock,
                     const std::optional<std::string>& cacheKey, const std::optional<NormRect>& userFrame,
                     const CacheTicket* ticket) {
    if (negative.empty()) return negative;
    return measureNegative(engine, negative, stock, cacheKey, userFrame, ticket).apply(negative);
}

}  // namespace orv::engine::classic
