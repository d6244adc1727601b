#pragma once
// The first thumbnail of a file: decoded once at 680 pixels (the decoders
// reduce on load), turned upright, converted to a positive when the file is a
// negative, written as thumbs/<id>.jpg. The import shares the one decode with
// the classifier, so a new file is decoded once.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/Image.h"
#include "imaging/color/ColorSpaces.h"

namespace orv::engine { class ImageProcessor; }

namespace orv::library {

// A file decoded for its thumbnail.
struct ThumbSource {
    imaging::Image linear;   // linear Display P3, upright, longer side at most 680
    int width = 0;           // the file's own pixel size (0 when unknown)
    int height = 0;
};

// None when the file cannot be decoded. The decode is admitted against the
// thumbnail memory budget (ThumbnailMemory.h) first.
std::optional<ThumbSource> decodeThumbSource(const std::filesystem::path& file);

// The picture to encode, in Display P3 (a positive stays linear as decoded,
// sharing the decode's pixels; conversions are display-encoded), and its JPEG
// quality. The one conversion to the file's sRGB happens when it is written.
struct ThumbPicture {
    imaging::Image p3;
    imaging::Encoding encoding = imaging::Encoding::Encoded;
    double quality = 0;
};

// Positive: the decoded picture as it is. Negative: the density engine for
// density stocks (black and white for "bw") with the path's stored settings
// and the thumbnail's own analysis, the classic inversion for other stocks or
// when the density engine gives nothing; the unconverted negative at the
// lower quality when no conversion gives a picture.
ThumbPicture thumbnailPicture(engine::ImageProcessor& engine, const ThumbSource& source, const std::string& path,
                              std::string_view filmStock, bool isNegative);

// How an existing thumbs/<id>.jpg is treated.
enum class ExistingThumb {
    keep,     // return it at once without reading the source
    replace,  // make a new one; the old stays until the new one is in place
};

// thumbs/<id>.jpg of `path`, or none (unsafe id, undecodable source, failed
// encode or write: nothing is left behind in any of these cases).
std::optional<std::string> generateThumbnail(engine::ImageProcessor& engine, const std::string& path,
                                             std::string_view id, std::string_view filmStock, bool isNegative,
                                             ExistingThumb existing = ExistingThumb::keep);

// The same from a file already decoded (the import's pipeline).
std::optional<std::string> generateThumbnailFrom(engine::ImageProcessor& engine, const ThumbSource& source,
                                                 const std::string& path, std::string_view id,
                                                 std::string_view filmStock, bool isNegative);

}  // namespace orv::library
