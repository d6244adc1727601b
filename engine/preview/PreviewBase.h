#pragma once
// engine/preview — the photo as a positive, turned, straightened and cropped,
// at preview size: the one entry point of every fast preview, thumbnail,
// viewer image, automatic tool, sheet and live frame. It routes density stocks
// through the density engine, other negatives through the classic inversion
// and positives through plain decoding, freezes the result to half floats and
// keeps it in the engine's preview cache; the faithful previews (Faithful.h)
// cut theirs from a full-resolution conversion.
//
// Memory budget of the caches this folder fills (all under previewCacheLock):
//   previews         at most 4 entries and kPreviewCacheBudget bytes;
//   linear pixels    at most 2 entries and kLinearPixBudget bytes;
//   faithful bases   at most 2 entries and kFielCacheBudget bytes;
// in all at most 1.375 GiB. Beyond a budget the oldest entries go first, but
// the newest entry always stays, so one oversized request still works. One
// faithful build runs at a time (its own queue), so at most one full-size
// conversion buffer (16 bytes a pixel, 384 MB for 24 megapixels) exists on top.
//
// May call: imaging/, engine stores and caches, engine/density, engine/classic.
// Knows nothing of the catalog, the page or the services above.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ImageProcessor.h"
#include "imaging/Image.h"

namespace orv::engine {

inline constexpr std::size_t kPreviewCacheBudget = std::size_t(512) << 20;
inline constexpr std::size_t kLinearPixBudget = std::size_t(384) << 20;
inline constexpr std::size_t kFielCacheBudget = std::size_t(512) << 20;

struct PreviewRequest {
    std::string path;
    std::string filmStock;
    bool isNegative = true;
    // [x, y, w, h] or [x, y, w, h, degrees], normalised, top-left origin.
    std::optional<std::vector<double>> crop;
    int rotate90 = 0;  // quarter turns clockwise, as passed (keys keep it)
    // Conversion frame normalised to the unturned negative; the stored frame
    // of the path when absent.
    std::optional<NormRect> convFrame;
    // Wanted long side before cropping; positive and finite, else no image.
    double baseMaxDim = 4096;
    // Replaces the stored settings for this call; such a call neither reads
    // nor fills the preview cache.
    std::optional<DensityConvParams> convOverride;
};

// The converted preview, frozen to half-float precision with its extent at
// (0, 0); none when the file cannot be decoded or converted. A density
// negative is converted with the photo's own analysis (the engine's,
// measured on the decode at 4096 px), measured first when none is stored.
std::optional<imaging::Image> previewBase(ImageProcessor& engine, const PreviewRequest& request);

// The same for a view that shows its picture at once and asks again: when
// the photo's analysis is neither stored nor being measured, it is measured
// in the background while this picture is converted with one of its own
// pixels, which nothing keeps (neither the analysis store nor the preview
// cache); `provisional` then says so. A later call waits for that
// measurement and gives the photo's picture.
std::optional<imaging::Image> previewBaseFirstLook(ImageProcessor& engine, const PreviewRequest& request,
                                                   bool& provisional);

// Work done below the caches, counted for diagnostics and tests: every file
// decode and every full-resolution faithful build.
struct PreviewCounters {
    std::atomic<std::uint64_t> linearDecodes{0};
    std::atomic<std::uint64_t> imageDecodes{0};
    std::atomic<std::uint64_t> fielBuilds{0};
};
PreviewCounters& previewCounters();

// Bytes a cached image keeps alive (the whole buffer it holds, 16 bytes a pixel).
std::size_t cachedBytes(const imaging::Image& img);

}  // namespace orv::engine
