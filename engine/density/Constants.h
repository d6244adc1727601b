#pragma once
// Named constants of the density engine. They are part of the conversion's
// behaviour: changing one changes every positive the engine makes.
#include <array>

namespace orv::engine {

// Floor of film-base transmissions and of the transmission used for a density.
inline constexpr float densityEps = 0.0001f;
// Entries per look-up table, and the transmission the last entry stands for.
inline constexpr int densityLUTN = 4096;
inline constexpr float densityLUTMax = 1.5f;
// A pixel value v reads table entry trunc(clamp(v * densityLUTScale, 0, 4095)).
inline constexpr float densityLUTScale = 2730.0f;  // 4095 / 1.5
// Per-channel warmth multipliers (red, green, blue) at warmth 0.
inline constexpr std::array<float, 3> densityWarm = {1.03f, 1.0f, 0.962f};
// Colour finish: luma below which shadows are neutralised, and how strongly.
inline constexpr float densityShadowNeutralL = 0.30f;
inline constexpr float densityShadowNeutralK = 0.72f;
// Saturation the colour finish always applies, and the least vibrance it gets.
inline constexpr float densityBaseSat = 1.15f;
inline constexpr float densityBaseVib = 0.15f;
// Fractions of the sorted valid densities recorded per channel as labPcts.
inline constexpr std::array<double, 7> densityLabPcts = {0.005, 0.05, 0.25, 0.5, 0.75, 0.95, 0.998};
// Normalised density (on the 0..2 scale of densityNormLUTs) above which the
// highlight recovery of the adjustment pipeline acts.
inline constexpr float altasFiable0 = 1.15f;
// Long side of the decode the engine's own analysis of a photo measures.
inline constexpr double densityAnalysisMaxDim = 4096;
// Largest long side of a faithful full-resolution preview.
inline constexpr int fielLuTope = 6144;

}  // namespace orv::engine
