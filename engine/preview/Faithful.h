#pragma once
// Faithful previews: the photo converted the way an export converts it (the
// full-resolution negative through the density engine, then reduced once by
// Lanczos to a working size of at most 6144 pixels and frozen), kept uncropped
// in a cache of two, and cut to each wanted crop and size from there.
//
// One build per key (FaithfulBuild): the first caller makes it and it runs on
// the engine's faithful queue; every other caller of the key joins it, and
// nobody waits longer than kFielWaitBound. A build that started before
// clearPreviewCache or a settings change of its photo hands its image to
// those who asked before it but does not store it.
#include <optional>
#include <string>
#include <vector>

#include "engine/ImageProcessor.h"
#include "imaging/Image.h"

namespace orv::engine {

struct FielPreview {
    std::optional<imaging::Image> img;
    bool fiel = false;  // true exactly when img is a faithful image
};

// mode 1: from the caches, or start a background build and answer at once
// (never touches the file on the calling thread); mode 2: build and wait when
// needed; mode 3 and above: caches only; 0 or below: nothing. Density stocks
// and negatives only. baseMaxDim 0 gives the crop at the working resolution;
// a size that is not finite gives nothing.
FielPreview previewBaseFiel(ImageProcessor& engine, const std::string& path, const std::string& filmStock,
                            bool isNegative, const std::optional<std::vector<double>>& crop, int rotate90,
                            double baseMaxDim, int mode);

// The working long side for a crop that still gets `target` pixels, capped at
// the file's long side and at 6144; none when the file's size is unknown.
std::optional<int> fielLu(ImageProcessor& engine, const std::string& path,
                          const std::optional<std::vector<double>>& crop, int rotate90, int target);

}  // namespace orv::engine
