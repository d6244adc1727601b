// Exposure, brightness/contrast/saturation, highlights and shadows, whites
// and blacks, and the range guard curve.
#include "adjust/Pipeline.h"
#include "adjust/SliderCurves.h"
#include "adjust/steps/PixelKernels.h"
#include "adjust/tone/HighlightRecovery.h"
#include "adjust/steps/Steps.h"
#include "adjust/steps/ToneShaping.h"
#include "imaging/PixelMemory.h"
#include "imaging/filters/color_controls.h"
#include "imaging/filters/highlight_shadow.h"
#include "imaging/filters/tone_curve.h"

#include <cmath>
#include <memory>

namespace orv::adjust {

using imaging::Image;
using imaging::filters::HighlightShadow;

namespace {

void addCurve(Plan& plan, int step, const CurvePoints& points) {
    const imaging::filters::ChannelTable t = imaging::filters::ToneCurve(points).table();
    plan.curve(step, [t](float v) { return t(v); }, rowOf(t));
}

}  // namespace

void addHighlightShadow(Plan& plan, int step, const HighlightShadow& hs) {
    if (hs.neutral()) return;
    plan.guidedByLuma(step, [hs](const Image& im, imaging::Plane luma) -> RowFn {
        auto guide = std::make_shared<imaging::Plane>(
            imaging::filters::highlightShadowGuide(std::move(luma), im.width(), im.height(), hs.radius));
        return [hs, guide](float* px, int width, int y, int) {
            const float* g = guide->data() + std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x) hs.applyPixel(px + 4 * x, g[x]);
        };
    });
}

bool exposureRuns(const StepContext& c) { return c.v("exposure") != 0.0; }

void addExposure(StepContext& c, Plan& plan) {
    const float gain = float(std::exp2(exposureEV(c.v("exposure"))));
    // Alpha is multiplied by 1, which keeps every value (but for quieting a
    // signalling NaN, which no producer of ours writes): the loop
    // is then one product per float, and as the edit's first step it also
    // does the pass's copy. A curve, so that it joins a linear-light chain
    // after it.
    auto scale = [gain](const float* in, float* out, int width, int, int) {
        const float m[4] = {gain, gain, gain, 1.0f};
        for (int i = 0; i < 4 * width; ++i) out[i] = in[i] * m[i & 3];
    };
    plan.curve(5, [gain](float v) { return v * gain; }, RowOp::fromCopying(scale));
}

bool colorControlsRuns(const StepContext& c) {
    return c.v("brightness") != 0.0 || c.v("contrast") != 0.0 || c.v("saturation") != 0.0;
}

void addColorControls(StepContext& c, Plan& plan) {
    imaging::filters::ColorControls cc;
    cc.brightness = float(0.2 * smoothSlider(c.v("brightness"), 1.0));
    cc.contrast = float(1.0 + 0.26 * smoothSlider(c.v("contrast"), 0.5));
    cc.saturation = float(1.0 + 0.5 * powSigned(reach(c.v("saturation"))));
    if (cc.saturation != 1.0f) {
        plan.pixel(6, rowOf(cc));
        return;
    }
    // Without a change of saturation each channel goes its own way: the
    // luma term is 0 × luma and the step is c k + offset.
    const float k = cc.contrast;
    const float offset = (cc.brightness - cc.kContrastPivot) * k + cc.kContrastPivot;
    plan.curve(6, [k, offset](float v) { return v * k + offset; }, rowOf(cc));
}

bool highlightsShadowsRuns(const StepContext& c) {
    return c.v("highlights") != 0.0 || c.v("shadows") != 0.0;
}

void addHighlightsShadows(StepContext& c, Plan& plan) {
    addHighlightShadow(plan, 7, highlightsShadowsSetting(c.v("highlights"), c.v("shadows")));
}

bool whitesBlacksRuns(const StepContext& c) {
    return whitesBlacksCurve(c.v("whites"), c.v("blacks"), c.toneMode2).has_value() ||
           negrosStrength(c.params).has_value();
}

void addWhitesBlacks(StepContext& c, Plan& plan) {
    if (auto pts = whitesBlacksCurve(c.v("whites"), c.v("blacks"), c.toneMode2))
        addCurve(plan, 8, *pts);
    if (auto b = negrosStrength(c.params)) {
        if (auto row = negrosRow(*b)) plan.pixel(8, std::move(*row));
        c.negrosApplied = true;
    }
}

bool rangeGuardRuns(const StepContext& c) {
    return rangeGuardCurve(c.params, c.negrosApplied).has_value();
}

void addRangeGuard(StepContext& c, Plan& plan) {
    if (auto pts = rangeGuardCurve(c.params, c.negrosApplied))
        addCurve(plan, 9, *pts);
}

}  // namespace orv::adjust
