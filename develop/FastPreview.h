#pragma once
// The working preview: what the page shows while a slider moves. One call
// converts (or takes from the engine's caches) the photo's preview base,
// develops it with the unsaved edits, fits it to the page's box and answers
// one of three outputs with its histogram and the heal-donor report:
//   - an inline JPEG data URL (drafts and ordinary previews);
//   - a preview file (bounded, faithful, non-draft previews);
//   - with `alta`, a full-size detail JPEG in the thumbnails folder.
// A slider step costs the pipeline, the fit and the encode: the converted
// base and the decoded linear pixels come from the engine's caches.
//
// Memory: besides the cached base, a call holds at most two working images
// (the developed image and the fitted one; the sRGB conversion happens in
// place) and the 8-bit bitmap.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "adjust/EditParams.h"
#include "develop/DevelopKeys.h"
#include "engine/ImageProcessor.h"

namespace orv::develop {

class PreviewFileStore;

struct FastPreviewRequest {
    std::string path;
    adjust::EditParams params;
    std::string filmStock;
    bool isNegative = false;
    std::optional<CropList> crop;
    int rotate90 = 0;
    std::int64_t previewMaxDim = 0;
    std::optional<bool> draft;
    std::int64_t maxW = 0, maxH = 0;
    std::int64_t fiel = 0;
    bool alta = false;
};

// `draft` when given, else previewMaxDim > 0.
bool effectiveDraft(const FastPreviewRequest& r);
// 4096 for previewMaxDim <= 0, else max(previewMaxDim, 640).
double previewBaseSize(std::int64_t previewMaxDim);
bool hasBox(const FastPreviewRequest& r);

enum class PreviewOutput { InlineJpeg, PreviewFile, DetailJpeg };

struct OutputChoice {
    PreviewOutput output;
    double quality;  // JPEG quality 0..1 (unused for preview files)
    int histogramStep;
    bool operator==(const OutputChoice&) const = default;
};

// The output, JPEG quality and histogram step of a render.
OutputChoice chooseOutput(bool draft, bool alta, bool faithful, bool box);

// The fitted size of a `w` x `h` area in a box (never enlarged); the input
// size when there is no box.
struct FitSize {
    int w = 0, h = 0;
    bool resample = false;
};
FitSize fitToBox(int w, int h, std::int64_t maxW, std::int64_t maxH);

// Where the outputs go; the defaults are the application's folders.
struct FastPreviewPlaces {
    PreviewFileStore* previas = nullptr;  // null: PreviewFileStore::shared()
    std::optional<std::filesystem::path> thumbs;  // none: thumbnailDir()
};

// Runs one preview and answers its reply (JSON text). Never throws; every
// failure is answered with its error reply.
std::string renderFastPreview(engine::ImageProcessor& engine, const FastPreviewRequest& request,
                              const FastPreviewPlaces& places = {});

// "data:image/jpeg;base64," + Base64 of the bytes, without line breaks.
std::string jpegDataURL(std::string_view jpeg);

}  // namespace orv::develop
