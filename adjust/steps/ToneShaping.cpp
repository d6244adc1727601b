/*
 * Turns slider values into the numbers the tone steps use: an exposure in stops, a highlight and
 * shadow setting, and five-point curves for whites and blacks, the range guard and recovery.
 */
#include "adjust/steps/ToneShaping.h"

#include "adjust/Pipeline.h"
#include "adjust/SliderCurves.h"

#include <algorithm>
#include <cmath>

namespace orv::adjust {

double exposureEV(double exposure) { return 1.2 * smoothSlider(exposure, 1.0 / 5.0); }

imaging::filters::HighlightShadow highlightsShadowsSetting(double highlights, double shadows) {
    imaging::filters::HighlightShadow hs;
    // Clamped to 0..1, so the highlights slider can only hold highlights or pull them down. The
    // radius is fixed at 2.
    hs.highlightAmount = float(std::clamp(1.0 + 0.3 * smoothSlider(highlights, 0.5), 0.0, 1.0));
    hs.shadowAmount = float(std::clamp(0.32 * smoothSlider(shadows, 0.5), -1.0, 1.0));
    hs.radius = 2.0f;
    return hs;
}

std::optional<CurvePoints> whitesBlacksCurve(double w, double b, bool toneMode2) {
    double sb;
    if (toneMode2) {
        // In this tone mode a negative blacks value counts as 0.
        double bp = std::max(b, 0.0);
        if (w == 0.0 && bp == 0.0) return std::nullopt;
        sb = smoothSliderV2(bp, 0.5);
    } else {
        if (w == 0.0 && b == 0.0) return std::nullopt;
        sb = smoothSlider(b, 0.5);
    }
    double W = 0.07 * smoothSlider(w, 0.5), B = 0.085 * sb;
    // Only a positive B lifts the black end, and only a negative W lowers the white end. The two
    // inner knots stay within their fixed bounds.
    return CurvePoints{{{0.0, std::max(B, 0.0)},
                        {0.25, std::clamp(0.25 + 0.9 * B, 0.08, 0.45)},
                        {0.5, 0.5},
                        {0.75, std::clamp(0.75 + 0.9 * W, 0.55, 0.92)},
                        {1.0, 1.0 + std::min(W, 0.0)}}};
}

double rangeGuardStrength(const EditParams& p, bool negrosApplied) {
    auto v = [&](std::string_view k) { return std::fabs(readParam(p, k)); };
    double g = std::max({v("exposure") / 5.0, v("brightness"), v("contrast") * 0.5, v("highlights") * 0.5,
                         v("shadows") * 0.5, v("whites") * 0.5, negrosApplied ? 0.0 : v("blacks") * 0.5});
    return g;
}

std::optional<CurvePoints> rangeGuardCurve(const EditParams& p, bool negrosApplied) {
    double g = rangeGuardStrength(p, negrosApplied);
    // This test is also false for NaN, so no curve is made then.
    if (!(g > 0.02)) return std::nullopt;
    // k is at most 0.03. For example, g = 0.5 gives k = 0.015: black rises to 0.015 and white
    // drops to 0.985, with black held at 0 once step 8 has applied its blacks.
    double k = 0.03 * std::min(g, 1.0);
    return CurvePoints{{{0.0, negrosApplied ? 0.0 : k}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1.0, 1.0 - k}}};
}

CurvePoints recoveryCurve(double recovery) {
    double r = std::pow(std::min(recovery, 1.0), 1.35);
    return CurvePoints{{{0.0, 0.0}, {0.35, 0.35}, {0.65, 0.65 - 0.04 * r}, {0.85, 0.85 - 0.1 * r},
                        {1.0, 1.0 - 0.16 * r}}};
}

}  // namespace orv::adjust
