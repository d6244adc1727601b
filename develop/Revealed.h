#pragma once
// The revealed render: one catalogued photo developed at a requested size
// (converted, turned, straightened, cropped, then its edit parameters), the
// picture that the layouts (double exposure, contact and strip sheets) place.
// When the original cannot be used the photo's thumbnail stands in, and the
// caller's counters record each kind of fallback.
#include <atomic>
#include <optional>

#include "engine/ImageProcessor.h"
#include "imaging/Image.h"
#include "library/PhotoRecord.h"

namespace orv::develop {

// Renders that fell back to the thumbnail, and renders that had neither the
// original nor a thumbnail. One set per job (a strip sheet reports only its
// own frames, whatever other layouts run meanwhile); atomic because a job
// renders several frames at once.
struct RevealedCounters {
    std::atomic<int> desdeMiniatura{0};
    std::atomic<int> sinImagen{0};
};

// None (and no counter change) when the record has no text `path`. The
// fallbacks count into `counters` when given.
std::optional<imaging::Image> renderRevealed(engine::ImageProcessor& engine, const library::PhotoRecord& entry,
                                             double baseMaxDim, RevealedCounters* counters = nullptr);

// thumbs/<id>.jpg of the record as a working-space image; none when the
// record has no usable id or the file is missing or unreadable.
std::optional<imaging::Image> miniaturaComoImagen(const library::PhotoRecord& entry);

}  // namespace orv::develop
