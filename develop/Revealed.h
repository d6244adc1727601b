#pragma once
// The revealed render: one catalogued photo developed at a requested size
// (converted, turned, straightened, cropped, then its edit parameters), the
// picture that the layouts (double exposure, contact and strip sheets) place.
// When the original cannot be used the photo's thumbnail stands in, and two
// process-wide counters record each kind of fallback for the strip sheet.
#include <atomic>
#include <optional>

#include "engine/ImageProcessor.h"
#include "imaging/Image.h"
#include "library/PhotoRecord.h"

namespace orv::develop {

// Renders that fell back to the thumbnail, and renders that had neither the
// original nor a thumbnail. Atomic: sheets render on several threads at
// once; the strip sheet stores 0 in both before it composes.
std::atomic<int>& hojaDesdeMiniatura();
std::atomic<int>& hojaSinImagen();

// None (and no counter change) when the record has no text `path`.
std::optional<imaging::Image> renderRevealed(engine::ImageProcessor& engine, const library::PhotoRecord& entry,
                                             double baseMaxDim);

// thumbs/<id>.jpg of the record as a working-space image; none when the
// record has no usable id or the file is missing or unreadable.
std::optional<imaging::Image> miniaturaComoImagen(const library::PhotoRecord& entry);

}  // namespace orv::develop
