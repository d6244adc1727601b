#pragma once
// A capture's quick picture for measuring, not for showing: the largest
// preview the file embeds (a raw file's JPEG, an EXIF thumbnail) when it is
// at least half the asked size, else a reduced decode of the picture itself.
// Upright, linear Display P3, at most `maxSide` pixels on the longer side.
#include <filesystem>
#include <optional>

#include "imaging/Image.h"

namespace orv::imaging {

std::optional<Image> capturePreview(const std::filesystem::path& path, int maxSide);

}  // namespace orv::imaging
