#pragma once
// The numbers the tone steps derive from the sliders, kept apart from the
// pixel work so they can be checked on their own.
#include "adjust/EditParams.h"
#include "adjust/Plan.h"
#include "imaging/filters/tone_curve.h"
#include "imaging/filters/highlight_shadow.h"

#include <array>
#include <optional>

namespace orv::adjust {

using CurvePoints = std::array<imaging::filters::CurvePoint, 5>;

double exposureEV(double exposure);
imaging::filters::HighlightShadow highlightsShadowsSetting(double highlights, double shadows);
// The five points of the whites-and-blacks curve, or none when it does not run.
std::optional<CurvePoints> whitesBlacksCurve(double whites, double blacks, bool toneMode2);
// The range guard's strength g and its curve (none at g <= 0.02).
double rangeGuardStrength(const EditParams& p, bool negrosApplied);
std::optional<CurvePoints> rangeGuardCurve(const EditParams& p, bool negrosApplied);
// Recovery curve points for r = min(recovery, 1)^1.35.
CurvePoints recoveryCurve(double recovery);

// Colour-head filtration matrix (linear light) for C, M, Y and density.
std::array<double, 9> filtrationMatrix(double C, double M, double Y, double D);

// Guided operations shared by several steps.
void addHighlightShadow(Plan& plan, int step, const imaging::filters::HighlightShadow& hs);
void addLumaSharpen(Plan& plan, int step, float sharpness, float radius);

}  // namespace orv::adjust
