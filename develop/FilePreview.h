#pragma once
// Converted previews of any image file, catalogued or not: what the page
// shows before an import (previewFile) and the same file both ways so the
// photographer can say whether it is a negative (previewPolaridades). Both
// work on a small decode of the file only, write nothing and change no
// catalog. Replies are JSON text.
#include <string>
#include <string_view>

#include "engine/ImageProcessor.h"

namespace orv::develop {

inline constexpr int kFilePreviewSide = 360;
inline constexpr int kPolaridadesSide = 460;

// The seven camera-raw extensions, compared lower-cased.
bool isRawExtension(std::string_view path);

// {"image":…} for a positive that is not raw, {"preview":…} converted for a
// raw file or a negative; {"error":"cannot_read"|"convert_failed"|"encode_failed"}.
std::string previewFile(engine::ImageProcessor& engine, const std::string& path);

// {"talCual":…,"revelado":…} (each "" when that picture could not be made),
// or {"error":"cannot_read"}.
std::string previewPolaridades(engine::ImageProcessor& engine, const std::string& path);

}  // namespace orv::develop
