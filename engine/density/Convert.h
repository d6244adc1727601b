#pragma once
// Density conversion of a linear negative into a display-encoded Display P3
// positive: choice of the analysis (own, roll reference, pooled roll colour),
// the conversion frame, and the full-resolution conversion of a file.
#include <optional>
#include <string>
#include <string_view>

#include "engine/ImageProcessor.h"
#include "engine/records.h"
#include "imaging/Image.h"

namespace orv::engine {

struct DensityPositive {
    imaging::Image image;       // (frame width) x (frame height), alpha 1
    DensityAnalysis analysis;   // the photo's own analysis, or the merged one without
};

// Converts the linear pixel buffer `px`. The own analysis is `analysis`, or
// measured here (unless a roll reference with syncExposure stands in for it).
// With a roll reference its analysis is merged in and a pooled colour is
// ignored; without one the pooled colour is blended into the own analysis.
// None when no analysis can be had or it cannot be turned into tables.
std::optional<DensityPositive> convertDensityPixels(const imaging::Image& px,
                                                    const std::optional<NormRect>& userFrame,
                                                    const std::optional<DensityAnalysis>& analysis, bool mono,
                                                    const std::optional<RollReference>& rollRef,
                                                    const DensityConvParams& conv = DensityConvParams::neutral,
                                                    const std::optional<PooledColor>& pooledColorForRoll = std::nullopt);

// convertDensityPixels of an image that may not be packed as a linear
// pixel buffer yet (a view, an image with an extent origin).
std::optional<DensityPositive> convertDensityLinear(const imaging::Image& image,
                                                    const std::optional<NormRect>& userFrame,
                                                    const std::optional<DensityAnalysis>& analysis, bool mono,
                                                    const std::optional<RollReference>& rollRef,
                                                    const DensityConvParams& conv = DensityConvParams::neutral,
                                                    const std::optional<PooledColor>& pooledColorForRoll = std::nullopt);

// Decodes `path` (longer side capped at maxDim, 0 for full size) and converts
// it without a pooled colour.
std::optional<DensityPositive> convertNegativeDensity(const std::string& path, double maxDim,
                                                      const std::optional<NormRect>& userFrame,
                                                      const std::optional<DensityAnalysis>& analysis, bool mono,
                                                      const std::optional<RollReference>& rollRef,
                                                      const DensityConvParams& conv = DensityConvParams::neutral);

// Converts an already decoded full-resolution negative with `analysis`
// exactly as given, in strips of densityStripRows rows. When the frame is the
// whole image and `px` is not shared with anyone else, the positive is
// written over the negative's own pixels, so no second full-size buffer is
// ever held. None when a side is 16 pixels or less or the analysis cannot
// be turned into tables.
std::optional<imaging::Image> convertDensityStrips(imaging::Image px, const DensityAnalysis& analysis,
                                                   const std::optional<NormRect>& userFrame, bool mono,
                                                   const DensityConvParams& conv, bool mayOverwrite);

// The full-resolution conversion of a file with `analysis` exactly as given.
std::optional<imaging::Image> renderDensityNative(const std::string& path, const DensityAnalysis& analysis,
                                                  const std::optional<NormRect>& userFrame, bool mono,
                                                  const DensityConvParams& conv);

// The full-resolution positive of a photo with the engine's effective
// analysis, frame and settings for it; for density stocks only.
std::optional<imaging::Image> nativePositive(ImageProcessor& engine, const std::string& path,
                                             std::string_view filmStock);

}  // namespace orv::engine
