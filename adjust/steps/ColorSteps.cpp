// White balance, the colour head, recovery and vibrance.
#include "adjust/SliderCurves.h"
#include "adjust/steps/PixelKernels.h"
#include "adjust/steps/Steps.h"
#include "adjust/steps/ToneShaping.h"
#include "imaging/PixelMemory.h"
#include "imaging/color/white_balance.h"
#include "imaging/filters/color_controls.h"
#include "imaging/filters/tone_curve.h"
#include "imaging/filters/fast_blur.h"
#include "imaging/filters/luminance.h"
#include "imaging/filters/sharpen.h"
#include "imaging/filters/vibrance.h"

#include <cmath>
#include <memory>

namespace orv::adjust {

using imaging::Image;

// Luma sharpening as a guided operation: the luma plane and its blur are
// prepared from the image as it stands, the detail is added in the pass.
void addLumaSharpen(Plan& plan, int step, float sharpness, float radius) {
    // Zero sharpness, or a radius that is zero, negative or NaN, adds no pass.
    if (sharpness == 0.0f || !(radius > 0.0f)) return;
    plan.guidedByLuma(step, [sharpness, radius](const Image& im, imaging::Plane luma) -> RowFn {
        // Both planes are held by shared pointers so every copy of the row function reads the same
        // unblurred luma and blurred luma.
        auto y0 = std::make_shared<imaging::Plane>(std::move(luma));
        auto yb = std::make_shared<imaging::Plane>(*y0);
        imaging::filters::gaussianBlurInterleaved(yb->data(), im.width(), im.height(), 1, radius);
        return [sharpness, y0, yb](float* px, int width, int y, int) {
            // Rows index the whole-image planes, which relies on the pass width equalling the
            // image width.
            const std::size_t o = std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x)
                imaging::filters::lumaSharpenPixel(px + 4 * x, (*y0)[o + x], (*yb)[o + x], sharpness);
        };
    });
}

std::array<double, 9> filtrationMatrix(double C, double M, double Y, double D) {
    // Each dye keeps 0.955^value of its own channel, and the lost share is spread back over all
    // three by the weights 0.2289/0.6917/0.0793. With all four at 0 the matrix is the identity.
    // C=10 gives fC ≈ 0.631 and kR ≈ 0.0845; density then scales everything by 1.05^D.
    double fC = std::pow(0.955, C), fM = std::pow(0.955, M), fY = std::pow(0.955, Y), fD = std::pow(1.05, D);
    double kR = (1 - fC) * 0.2289, kG = (1 - fM) * 0.6917, kB = (1 - fY) * 0.0793;
    return {fD * (fC + kR), fD * kG, fD * kB, fD * kR, fD * (fM + kG), fD * kB,
            fD * kR,        fD * kG, fD * (fY + kB)};
}

bool whiteBalanceRuns(const StepContext& c) {
    // 6500 and tint 0 are neutral; any other pair adds the matrix.
    return c.v("temperature") != 6500.0 || c.v("tint") != 0.0;
}

void addWhiteBalance(StepContext& c, Plan& plan) {
    plan.linearLight(10, LinearMatrix(imaging::wbMatrix(c.v("temperature"), c.v("tint"))).stage());
}

bool colorHeadRuns(const StepContext& c) {
    for (const char* k : {"ccC", "ccM", "ccY", "ccD", "ccK", "ccS", "ccSh", "ccHi"})
        if (c.v(k) != 0.0) return true;
    // Negative sharpening values do not switch the head on.
    return c.v("ccSp") > 0.0;
}

void addColorHead(StepContext& c, Plan& plan) {
    double C = reach(c.v("ccC")), M = reach(c.v("ccM")), Y = reach(c.v("ccY")), D = reach(c.v("ccD"));
    if (C != 0 || M != 0 || Y != 0 || D != 0)
        plan.linearLight(11, LinearMatrix(filtrationMatrix(C, M, Y, D)).stage());
    double K = reach(c.v("ccK")), Sa = reach(c.v("ccS"));
    if (K != 0 || Sa != 0) {
        imaging::filters::ColorControls cc;
        cc.contrast = float(1.0 + 0.02 * K);
        // The saturation factor is floored at 0 so strong negative values cannot invert colour.
        cc.saturation = float(std::max(1.0 + 0.03 * Sa, 0.0));
        plan.pixel(11, [cc](float* px, int width, int, int) {
            cc.process(px, width);
            // The controls can push values out of range, so each pixel is brought back into the
            // domain.
            for (int x = 0; x < width; ++x) clampDomain(px + 4 * x);
        });
    }
    double Sh = c.v("ccSh"), Hi = c.v("ccHi");
    if (Sh != 0 || Hi != 0) {
        imaging::filters::HighlightShadow hs;
        // Highlights: Hi=10 gives 0.78, and negative Hi is capped at 1. Shadows: Sh=10 gives 0.3,
        // limited to ±1.
        hs.highlightAmount = float(std::clamp(1.0 - 0.022 * Hi, 0.0, 1.0));
        hs.shadowAmount = float(std::clamp(0.03 * Sh, -1.0, 1.0));
        hs.radius = 2.0f;
        addHighlightShadow(plan, 11, hs);
    }
    double Sp = reach(c.v("ccSp"));
    if (Sp > 0) addLumaSharpen(plan, 11, float(0.035 * Sp), float(1.6 * c.radiusScale));
}

bool recoveryRuns(const StepContext& c) { return c.v("recovery") > 0.0; }

void addRecovery(StepContext& c, Plan& plan) {
    // The curve is baked into a table once; the pass applies it to the brightest linear channel
    // and scales all three by the same ratio, keeping hue.
    imaging::filters::ChannelTable t = imaging::filters::ToneCurve(recoveryCurve(c.v("recovery"))).table();
    plan.pixel(13, [t](float* px, int width, int, int) {
        const imaging::filters::ChannelTable& dec = srgbDecodeTable();
        const imaging::filters::ChannelTable& enc = srgbEncodeTable();
        for (int x = 0; x < width; ++x) {
            float* p = px + 4 * x;
            float l[3] = {dec(p[0]), dec(p[1]), dec(p[2])};
            // The maximum is kept within 0.001…1, so black pixels never divide by zero.
            float m = std::clamp(std::max(l[0], std::max(l[1], l[2])), 0.001f, 1.0f);
            float ratio = t(m) / m;
            for (int k = 0; k < 3; ++k) p[k] = enc(l[k] * ratio);
        }
    });
}

bool vibranceRuns(const StepContext& c) { return c.v("vibrance") != 0.0; }

void addVibrance(StepContext& c, Plan& plan) {
    plan.pixel(17, rowOf(imaging::filters::Vibrance{float(0.7 * powSigned(reach(c.v("vibrance"))))}));
}

}  // namespace orv::adjust
