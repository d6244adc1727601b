#pragma once
// The texts that name preview results in the engine's caches, and the sizes
// that follow from a request. Keys are part of the engine's contract with the
// services above (thumbnail and viewer fingerprints are derived from them),
// so each is built in exactly one place, here.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/records.h"

namespace orv::engine {

// A request's crop as the key builders and geometry take it.
std::optional<std::span<const double>> cropSpan(const std::optional<std::vector<double>>& crop);

// Each crop element "%.4f" joined with ","; "full" without a crop.
std::string previewCropText(const std::optional<std::span<const double>>& crop);

// path "|" stock "|" negative "|" cropText "|r" rotate90 "|" frameKey settingsKey
// and "|b<int(baseMaxDim)>" when baseMaxDim < 4095.
std::string previewKey(const std::string& path, const std::string& filmStock, bool isNegative,
                       const std::optional<std::span<const double>>& crop, int rotate90,
                       const std::optional<NormRect>& frame, const DensityConvParams& settings, double baseMaxDim);

// path "|lin" and the integer part of the decode size.
std::string linearPixKey(const std::string& path, double decodeSize);

// path "|" stock "|r" rotate90 "|" frameKey: the classic channel-analysis key.
std::string classicInversionKey(const std::string& path, const std::string& filmStock, int rotate90,
                                const std::optional<NormRect>& frame);

// path "|" stock "|r" rotate90 "|" frameKey settingsKey "|L" Lu.
std::string fielKey(const std::string& path, const std::string& filmStock, int rotate90,
                    const std::optional<NormRect>& frame, const DensityConvParams& settings, int Lu);

// fielKey "|c" cropText "|d" int(baseMaxDim) "|fiel".
std::string fielPreviewKey(const std::string& fielKeyText, const std::optional<std::span<const double>>& crop,
                           double baseMaxDim);

// The lossless companion of a key: cache hits also compare it, since keys
// round crops, frames and sliders.
std::string exactText(const std::optional<std::span<const double>>& crop, const std::optional<NormRect>& frame,
                      const DensityConvParams& settings, double size);

// The decode size of a preview: 1.15 · base, divided by the crop's smaller
// side when that is tight, at most 4096; a base of 4095 or more as it is.
double previewDecodeSize(double baseMaxDim, const std::optional<std::span<const double>>& crop);

// The working long side of a faithful positive of a width x height file
// (stored orientation) whose crop keeps at least `target` pixels.
int fielLuForSize(int width, int height, const std::optional<std::span<const double>>& crop, int rotate90,
                  int target);

// A conversion frame normalised to the unturned picture, expressed in the
// picture turned clockwise by `rotate90` quarter turns.
std::optional<NormRect> turnFrame(const std::optional<NormRect>& frame, int rotate90);

// Whether a size can name a cache entry (finite and within int range).
bool usableSize(double v);

}  // namespace orv::engine
