#include "engine/classic/ClassicInversion.h"

#include <algorithm>
#include <cmath>

#include "engine/classic/ChannelAnalysis.h"
#include "engine/classic/ClassicMeasure.h"
#include "engine/classic/MeasureRender.h"
#include "engine/ImageProcessor.h"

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

// What a chain builder measures on: a small render of the negative (the one
// the channel analysis used) and the size of the full picture it stands for.
struct MeasureBase {
    const ScaledRender& render;
    int fullW, fullH;

    bool measurable() const {
        return fullW > 0 && fullH > 0 && fullW < kMeasurableLimit && fullH < kMeasurableLimit && !render.image.empty();
    }
    // The picture at the scale that brings its long side to `side`, through
    // the chain built so far.
    Image through(const ColorChain& chain, int side) const {
        return chain.apply(rescaled(render, fullW, fullH, measureScale(fullW, fullH, side)).image);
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

ColorChain simpleInvertChain(const ScaledRender& measureRender, int fullW, int fullH, const FilmCharacter& character) {
    const MeasureBase base{measureRender, fullW, fullH};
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

ColorChain classicChain(const ScaledRender& measureRender, int fullW, int fullH, const ChannelAnalysis& a,
                        const FilmCharacter& character) {
    const bool levelsApart = a.rBlack - a.rWhite > 0.05 && a.gBlack - a.gWhite > 0.05 && a.bBlack - a.bWhite > 0.05;
    if (!levelsApart) return simpleInvertChain(measureRender, fullW, fullH, character);
    return matrixChain(MeasureBase{measureRender, fullW, fullH}, a, character);
}

namespace {

// With a key, the cached analysis of that key, else measured and stored;
// without one, measured afresh. The user frame is not part of the key.
ChannelAnalysis analysisFor(ImageProcessor& engine, const Image& bitmap, const std::optional<std::string>& cacheKey,
                            const std::optional<NormRect>& userFrame) {
    return engine.onRenderQueue([&](auto& analysisCacheMap) {
        if (!cacheKey) return analyzeBitmap(bitmap, userFrame);
        if (auto it = analysisCacheMap.find(*cacheKey); it != analysisCacheMap.end()) return it->second;
        ChannelAnalysis a = analyzeBitmap(bitmap, userFrame);
        analysisCacheMap.emplace(*cacheKey, a);
        return a;
    });
}

}  // namespace

ColorChain measureNegative(ImageProcessor& engine, const Image& negative, std::string_view stock,
                           const std::optional<std::string>& cacheKey, const std::optional<NormRect>& userFrame) {
    const int W = negative.width(), H = negative.height();
    // One small render serves the analysis and, scaled further, every later
    // measurement; reading the full picture once is the whole measuring cost.
    const ScaledRender render = renderScaled(negative, measureScale(W, H, kAnalysisSide));
    const ChannelAnalysis a = analysisFor(engine, render.image, cacheKey, userFrame);
    return classicChain(render, W, H, a, characterFor(stock, a));
}

Image invertNegative(ImageProcessor& engine, const Image& negative, std::string_view stock,
                     const std::optional<std::string>& cacheKey, const std::optional<NormRect>& userFrame) {
    if (negative.empty()) return negative;
    return measureNegative(engine, negative, stock, cacheKey, userFrame).apply(negative);
}

}  // namespace orv::engine::classic
