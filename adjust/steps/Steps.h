/*
 * Declares the context that one pipeline run hands to every step, plus a gate and a builder for
 * each step. A gate answers whether its step runs, and a builder adds that step's operations to
 * the Plan. Builders take the context by non-const reference so they can leave flags for later
 * steps. addWhitesBlacks sets negrosApplied, which rangeGuardRuns and addRangeGuard then read, so
 * step 8's builder has to run before step 9 is gated.
 */
#pragma once
// What one pipeline run knows while the steps add their operations, and the
// builders of the steps this folder carries out itself.
#include "adjust/EditParams.h"
#include "adjust/StepOperations.h"
#include "adjust/Plan.h"

#include <optional>
#include <string>

namespace orv::adjust {

// Built once per run and read by each gate. The pointer members keep their null default when a run
// sets nothing for them.
struct StepContext {
    // Held by reference, so the parameters must outlive the context.
    const EditParams& params;
    bool draft = false;
    bool toneMode2 = false;     // tonoV >= 2
    bool negrosApplied = false; // set by step 8 for step 9
    double radiusScale = 1.0;
    const engine::DensityConvParams* curva = nullptr;
    const imaging::Image* aux = nullptr;
    const std::optional<std::string>* piel = nullptr;
    imaging::Rect inputExtent;

    // Reads one key from this run's parameters through readParam.
    double v(std::string_view key) const { return readParam(params, key); }
};

// Gates (pure functions of the parameters) and builders, one pair per step.
bool geometryRuns(const StepContext& c);
void addGeometry(StepContext& c, Plan& plan);

bool exposureRuns(const StepContext& c);
void addExposure(StepContext& c, Plan& plan);
bool colorControlsRuns(const StepContext& c);
void addColorControls(StepContext& c, Plan& plan);
bool highlightsShadowsRuns(const StepContext& c);
void addHighlightsShadows(StepContext& c, Plan& plan);
bool whitesBlacksRuns(const StepContext& c);
void addWhitesBlacks(StepContext& c, Plan& plan);
bool rangeGuardRuns(const StepContext& c);
void addRangeGuard(StepContext& c, Plan& plan);

bool whiteBalanceRuns(const StepContext& c);
void addWhiteBalance(StepContext& c, Plan& plan);
bool colorHeadRuns(const StepContext& c);
void addColorHead(StepContext& c, Plan& plan);
bool recoveryRuns(const StepContext& c);
void addRecovery(StepContext& c, Plan& plan);
bool vibranceRuns(const StepContext& c);
void addVibrance(StepContext& c, Plan& plan);

bool clarityTextureRuns(const StepContext& c);
void addClarityTexture(StepContext& c, Plan& plan);
bool dehazeRuns(const StepContext& c);
void addDehaze(StepContext& c, Plan& plan);
bool outputLevelsRuns(const StepContext& c);
void addOutputLevels(StepContext& c, Plan& plan);
bool sharpenNoiseRuns(const StepContext& c);
void addSharpenNoise(StepContext& c, Plan& plan);

bool edgeFixRuns(const StepContext& c);
void addEdgeFix(StepContext& c, Plan& plan);
bool vignetteRuns(const StepContext& c);
void addVignette(StepContext& c, Plan& plan);
bool grainRuns(const StepContext& c);
void addGrain(StepContext& c, Plan& plan);
bool clippingRuns(const StepContext& c);
void addClipping(StepContext& c, Plan& plan);

}  // namespace orv::adjust
