#pragma once
// The three per-channel look-up tables of a density conversion and the
// transfer that fills them. Everything that is the same for every pixel of
// one conversion (film base, curves, black and white points, the settings'
// exposure, balance, warmth, highlight range, tone profile, shaping, channel
// balance and shadow magenta) is folded into the tables here; what is left
// per pixel is the colour finish of Finish.h.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/records.h"

namespace orv::engine {

// Red, green and blue tables of densityLUTN entries; entry j stands for the
// transmission j / 4095 * densityLUTMax. Every value lies in 0..1.
using DensityTables = std::array<std::vector<float>, 3>;

// Display tables. None when the analysis lacks three bases or three curves
// (only a damaged stored record can).
std::optional<DensityTables> densityLUTs(const DensityAnalysis& analysis,
                                         const DensityConvParams& conv = DensityConvParams::neutral);
// Half the normalised density, clamped to 0..1 (no transfer), for the
// highlight recovery of the adjustment pipeline.
std::optional<DensityTables> densityNormLUTs(const DensityAnalysis& analysis, const DensityConvParams& conv);

// The settings of the transfer, derived once per conversion.
struct BakeSettings {
    explicit BakeSettings(const DensityConvParams& conv);
    float range;          // highlight range 0..1
    float shoulder;       // normalised density where the shoulder starts
    std::int64_t profile;
    bool hasTone;
    float shadowsK, highlightsK, contrastK;
};

// Normalised density -> display-encoded value in 0..1.
float densityBake(float x, const DensityConvParams& conv);
float densityBake(float x, const BakeSettings& s);
// Shadows, highlights and contrast shaping of one display value.
float densityToneShape(float x, const DensityConvParams& conv);
float densityToneShape(float x, const BakeSettings& s);
// The tone-profile curve on 0..1; unknown profiles tone like profile 0.
float densityTone(float x, std::int64_t profile);

}  // namespace orv::engine
