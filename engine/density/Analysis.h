#pragma once
// Density analysis of a negative: film base, per-channel curves onto the
// green channel's density scale (from the neutral areas of the picture),
// black and white points, channel percentiles and median chroma spread.
// Every statistic works on a grid of about 360,000 samples, whatever the
// size of the input.
#include <optional>
#include <vector>

#include "engine/records.h"
#include "imaging/Image.h"

namespace orv::engine {

// Pure; none for images of 256 pixels or fewer. `userFrame` limits the
// measured area (the film base is always read from the whole picture);
// `baseFija`, when given, replaces the measured base if it holds three values
// above densityEps and in any case anchors every curve at (0, 0).
std::optional<DensityAnalysis> densityAnalyze(const imaging::Image& px,
                                              const std::optional<NormRect>& userFrame,
                                              const std::optional<std::vector<float>>& baseFija);

// The same analysis of a w x h negative given only its pixels on the
// sampling grid (see densityGridShape: samples.width() x samples.height() is
// gw x gh, pixel (m, l) the negative's pixel (step·m, step·l)). None as
// densityAnalyze, or when the samples are not of that shape.
std::optional<DensityAnalysis> densityAnalyzeSamples(const imaging::Image& samples, int w, int h,
                                                     const std::optional<NormRect>& userFrame,
                                                     const std::optional<std::vector<float>>& baseFija);

// The sampling grid of a w x h negative: one sample every `step` pixels,
// gw x gh samples, and the side of the tiles that refine the film base
// (0 when the grid is too small for the refinement).
struct DensityGridShape {
    int step = 1, gw = 0, gh = 0, tile = 0;
};
DensityGridShape densityGridShape(int w, int h);

// The fixed base of the settings in the form densityAnalyze takes.
std::optional<std::vector<float>> analysisBaseFija(const DensityConvParams& conv);

}  // namespace orv::engine
