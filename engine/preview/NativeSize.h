#pragma once
// The pixel size of a photo's file as stored, cached per path in the engine
// (emptied by clearPreviewCache). The file is read outside the lock; two
// threads may read the same size at once, the later store wins.
#include <optional>
#include <string>

#include "engine/ImageProcessor.h"

namespace orv::engine {

// None when the file cannot be read or a side is 16 pixels or less.
std::optional<PixelSize> nativeSize(ImageProcessor& engine, const std::string& path);

// The cached size only; never touches the file.
std::optional<PixelSize> cachedNativeSize(ImageProcessor& engine, const std::string& path);

}  // namespace orv::engine
