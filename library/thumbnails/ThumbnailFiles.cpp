#include "library/thumbnails/ThumbnailFiles.h"

#include <system_error>

#include "imaging/codec/Encode.h"
#include "imaging/color/ColorSpaces.h"
#include "library/thumbnails/ThumbnailVersions.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sanitize.h"

namespace orv::library {

namespace fs = std::filesystem;

fs::path thumbnailDir() {
    fs::path dir = platform::dataDir() / "thumbs";
    platform::ensurePrivateDir(dir);
    return dir;
}

bool idEsSeguro(std::string_view id) { return !id.empty() && platform::idSeguro(id) == id; }

std::optional<fs::path> thumbnailPathFor(std::string_view id) {
    if (!idEsSeguro(id)) return std::nullopt;
    return thumbnailDir() / (std::string(id) + ".jpg");
}

std::optional<fs::path> insideThumbnailDir(std::string_view path) { return platform::regularFileInside(thumbnailDir(), path); }

void deleteOwnedThumbnail(std::string_view path, const fs::path& keep) {
    auto real = insideThumbnailDir(path);
    if (!real) return;
    std::error_code ec;
    if (!keep.empty()) {
        const fs::path k = fs::canonical(keep, ec);
        if (!ec && k == *real) return;
    }
    fs::remove(*real, ec);
}

namespace {
imaging::EncodeOptions thumbnailOptions(double quality) {
    imaging::EncodeOptions o;
    o.format = imaging::EncodeFormat::Jpeg;
    o.quality = quality;
    o.space = imaging::ColorSpace::SRGB;
    return o;
}

// The page learns of a new file through its URL's version.
bool noted(bool written, const fs::path& target) {
    if (written) noteThumbnailWritten(target);
    return written;
}
}  // namespace

bool writeThumbnailJpeg(const imaging::Image& p3, imaging::Encoding encoding, const fs::path& target, double quality) {
    if (p3.empty()) return false;
    imaging::EncodeOptions o = thumbnailOptions(quality);
    // A display-encoded picture is converted row by row as the encoder
    // reads it: the same numbers, without a converted copy of the whole.
    if (encoding == imaging::Encoding::Encoded) {
        o.convertFromP3 = true;
        return noted(imaging::writeImageFile(p3, target, o), target);
    }
    imaging::Image srgb = p3.clone();
    imaging::convertColor(srgb, imaging::ColorSpace::DisplayP3, encoding, imaging::ColorSpace::SRGB,
                          imaging::Encoding::Encoded);
    return noted(imaging::writeImageFile(srgb, target, o), target);
}

bool writeThumbnailJpegFromRows(int w, int h, const imaging::RowBandMaker& make, const fs::path& target,
                                double quality) {
    imaging::EncodeOptions o = thumbnailOptions(quality);
    o.convertFromP3 = true;
    return noted(imaging::writeJpegFileFromRows(w, h, make, target, o), target);
}

}  // namespace orv::library
