#pragma once
// adjust/ — the one adjustment pipeline. Every preview, thumbnail, bake,
// sheet, export and live frame applies a photo's edits through
// applyAdjustments, so an edit looks the same everywhere. This folder may use
// imaging/ and the engine's public records; it never knows the catalog, the
// services above it or the page.
#include "adjust/EditParams.h"
#include "adjust/StepOperations.h"
#include "adjust/Plan.h"
#include "imaging/Image.h"
#include "imaging/color/ColorSpaces.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::adjust {

// Applies `params` to a converted positive in the fixed step order. `draft`
// drops the slow spatial steps (live view). `curva` and `aux` go to highlight
// recovery only; without `piel` the skin step never runs. An empty `params`
// returns `image` itself. `trace`, when given, receives the numbers of the
// steps that ran, in order. Never fails; reentrant.
imaging::Image applyAdjustments(const imaging::Image& image, const EditParams& params, bool draft,
                                const engine::DensityConvParams* curva = nullptr,
                                const imaging::Image* aux = nullptr,
                                const std::optional<std::string>& piel = std::nullopt,
                                std::vector<int>* trace = nullptr);
// The same for an image its caller gives up: when nothing else holds its
// pixels, the first pass works in them instead of a fresh full-size buffer.
imaging::Image applyAdjustments(imaging::Image&& image, const EditParams& params, bool draft,
                                const engine::DensityConvParams* curva = nullptr,
                                const imaging::Image* aux = nullptr,
                                const std::optional<std::string>& piel = std::nullopt,
                                std::vector<int>* trace = nullptr);

// The same for an image its caller gives up, with the result turned from
// encoded Display P3 into encoded `space` by the last pass of the steps
// (with no edits, one pass that only converts): a caller that shows or
// writes the picture in another space need not read it all again, and the
// conversion joins the steps' own linear-light work where they end in it.
// `finish`, when given, takes each finished row in that same pass (the
// caller's own work on the result, without reading it all again).
imaging::Image applyAdjustmentsInto(imaging::ColorSpace space, imaging::Image&& image, const EditParams& params,
                                    bool draft, const engine::DensityConvParams* curva = nullptr,
                                    const RowFn& finish = {});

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
