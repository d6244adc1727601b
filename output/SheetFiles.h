#pragma once
// The layouts' pictures as the user keeps or previews them (contact and strip
// sheets, the curtain, the double exposure): JPEG in Display P3 with its
// profile, written through a temporary file and a rename (readable by others,
// 0644, as every exported picture), or handed to the page as a data URL.
#include <filesystem>
#include <optional>
#include <string>

#include "imaging/Image.h"
#include "output/sheet/Sheet8.h"

namespace orv::output {

enum class JpegWrite { written, encodeFailed, writeFailed };

// The page encoded at `quality` (0…1) and written to `path`.
JpegWrite writePageJpeg(sheet::Canvas8& page, const std::filesystem::path& path, double quality);
// The page as "data:image/jpeg;base64,…"; none when it cannot be encoded.
std::optional<std::string> pagePreviewURL(sheet::Canvas8& page, double quality);

// The same for a composed float image (Display P3 values).
bool writeImageJpeg(const imaging::Image& image, const std::filesystem::path& path, double quality);
std::optional<std::string> imagePreviewURL(const imaging::Image& image, double quality);

}  // namespace orv::output
