#pragma once
// adjust/ — the one adjustment pipeline. Every preview, thumbnail, bake,
// sheet, export and live frame applies a photo's edits through
// applyAdjustments, so an edit looks the same everywhere. This folder may use
// imaging/ and the engine's public records; it never knows the catalog, the
// services above it or the page.
#include "adjust/EditParams.h"
#include "adjust/LaterSteps.h"
#include "imaging/Image.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::adjust {

// Applies `params` to a converted positive in the fixed step order. `draft`
// drops the slow spatial steps (live view). `curva` and `aux` go to highlight
// recovery only; without `piel` the skin step never runs. An empty `params`
// returns `image` itself. `trace`, when given, receives the numbers of the
// steps that ran, in order. Never fails; reentrant. The caller's pixels are
// never written; an image moved in as the only holder of its pixels is
// worked on in place instead of copied.
imaging::Image applyAdjustments(imaging::Image image, const EditParams& params, bool draft,
                                const engine::DensityConvParams* curva = nullptr,
                                const imaging::Image* aux = nullptr,
                                const std::optional<std::string>& piel = std::nullopt,
                                std::vector<int>* trace = nullptr);

// The steps in order, for documentation and tests.
struct StepInfo {
    int number;
    const char* name;
    bool skippedInDraft;
};
std::span<const StepInfo> pipelineSteps();

// Argument shaping of the steps that call other operations.
float altasStrength(const EditParams& p);                  // step 4: t
std::optional<float> negrosStrength(const EditParams& p);   // step 8: b, when the blacks step runs
std::string pielKey(const std::string& piel, const EditParams& p);  // step 12
int maskCountOf(const EditParams& p);                       // step 25
FrameArgs frameArgs(const EditParams& p);                   // step 29

}  // namespace orv::adjust
