#pragma once
// The developed thumbnail: the photo as the user developed it (conversion
// settings and frame, crop, quarter turns, every edit) through the preview
// base and the adjustment pipeline, scaled so the longer side is 680 pixels
// (small pictures are enlarged), written over thumbs/<id>.jpg in one rename.
#include <functional>
#include <optional>
#include <string>

#include "imaging/Image.h"
#include "library/PhotoRecord.h"
#include "library/thumbnails/ThumbnailFiles.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::library {

// The developed picture (display-encoded Display P3, longer side 680); none
// when the record has no text id or path, or the file cannot be read or
// converted.
std::optional<imaging::Image> renderDevelopedPicture(engine::ImageProcessor& engine, const PhotoRecord& record);

// renderDevelopedPicture written to thumbs/<id>.jpg; the path, or none (also
// for an unsafe id). The file keeps its name, so the record stays valid.
std::optional<std::string> renderThumbFile(engine::ImageProcessor& engine, const PhotoRecord& record);
// The same, put in place through `gate` (keptNewer when it declined).
ThumbWrite renderThumbFileThrough(engine::ImageProcessor& engine, const PhotoRecord& record, const PlaceGate& gate);

// The same for the one-time regeneration: a thumbnail written in this run
// stays (writeThumbnailJpegUnlessMadeThisRun), also one that lands while
// this renders. `rendered`, when given, is told once the picture is made
// and before it is put in place.
ThumbWrite regenerateThumbFile(engine::ImageProcessor& engine, const PhotoRecord& record,
                               const std::function<void()>& rendered = {});

}  // namespace orv::library
