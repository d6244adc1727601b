#include "output/ImageWriter.h"

#include "imaging/Log.h"
#include "imaging/filters/sharpen.h"
#include "output/Copyright.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace orv::output {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The luminance sharpening radius when none is given: the usual default of
// that filter, in pixels.
constexpr float kExportSharpenRadius = 1.69f;

}  // namespace

imaging::EncodeFormat exportFormat(std::string_view format) {
    const std::string f = lower(format);
    if (f == "png") return imaging::EncodeFormat::Png16;
    if (f == "jpeg" || f == "jpg") return imaging::EncodeFormat::Jpeg;
    if (f == "heic" || f == "heif") return imaging::EncodeFormat::Heif8;
    // Case is ignored, and any other text, empty included, exports a 16-bit TIFF.
    return imaging::EncodeFormat::Tiff16;
}

std::string exportExtension(std::string_view format) {
    switch (exportFormat(format)) {
        case imaging::EncodeFormat::Jpeg: return "jpg";
        case imaging::EncodeFormat::Png16: return "png";
        // HEIF keeps the spelling asked for: "HEIF" gives "heif", while "heic" or "HEIC" give
        // "heic".
        case imaging::EncodeFormat::Heif8: return lower(format) == "heif" ? "heif" : "heic";
        default: return "tiff";
    }
}

imaging::ColorSpace exportColorSpace(std::string_view colorSpace) {
    const std::string c = lower(colorSpace);
    if (c == "srgb") return imaging::ColorSpace::SRGB;
    if (c == "adobergb") return imaging::ColorSpace::AdobeRGB;
    // Unknown texts keep Display P3, the one space toOutputSpace leaves unconverted.
    return imaging::ColorSpace::DisplayP3;
}

double clampExportQuality(double quality) {
    if (std::isnan(quality)) return 1.0;
    // NaN becomes full quality, and other values are held to 0.1..1, so 1.5 gives 1 and 0.02 gives
    // 0.1.
    return std::max(std::min(quality, 1.0), 0.1);
}

imaging::Image toOutputSpace(imaging::Image img, imaging::ColorSpace space) {
    if (space == imaging::ColorSpace::DisplayP3 || img.empty()) return img;
    // Converted over its own pixels when the caller handed them over.
    imaging::Image out = img.ownsPixelsAlone() ? std::move(img) : img.clone();
    // When the pixels are not owned alone, a clone is converted and the input's pixels stay as
    // they were.
    imaging::convertColor(out, imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded, space,
                          imaging::Encoding::Encoded);
    return out;
}

// ENOSPC is a full disk and EDQUOT an exhausted quota; any other errno is not counted as full.
bool WriteFailure::diskFull() const { return errnum == ENOSPC || errnum == EDQUOT; }

std::optional<std::string> encodeExportFile(imaging::Image img, const imaging::EncodeOptions& opts,
                                            const EmbeddedMetadata* embed) {
    const bool stamp = embed && !embed->copyright.empty();
    imaging::EncodeOptions o = opts;
    if (stamp && o.format == imaging::EncodeFormat::Heif8) {
        o.exif = copyrightExifBlob(embed->copyright);
        o.xmp = copyrightXmpPacket(embed->copyright);
    }
    auto bytes = imaging::encodeImage(img, o);
    // Drops this call's image before the stamping pass over the bytes.
    img = imaging::Image();
    if (bytes && stamp && o.format != imaging::EncodeFormat::Heif8) stampCopyright(*bytes, embed->copyright);
    return bytes;
}

std::optional<WriteFailure> exportImage(imaging::Image img, const std::filesystem::path& to,
                                       std::string_view format, double quality, std::string_view colorSpace,
                                       const EmbeddedMetadata* embed, Placement placement,
                                       std::filesystem::path* placedAt) {
    if (img.empty()) return WriteFailure{"empty image"};
    imaging::EncodeOptions opts;
    opts.format = exportFormat(format);
    opts.space = exportColorSpace(colorSpace);
    // PNG and TIFF are lossless, so their quality is left unset.
    if (opts.format == imaging::EncodeFormat::Jpeg || opts.format == imaging::EncodeFormat::Heif8)
        opts.quality = clampExportQuality(quality);
    // A JPEG converts each row as it encodes it; the other formats are
    // converted over the pixels handed in.
    const bool inEncoder = opts.format == imaging::EncodeFormat::Jpeg && opts.space != imaging::ColorSpace::DisplayP3;
    opts.convertFromP3 = inEncoder;
    std::optional<std::string> bytes =
        encodeExportFile(inEncoder ? std::move(img) : toOutputSpace(std::move(img), opts.space), opts, embed);
    if (!bytes) return WriteFailure{"encoding failed"};
    // Written like any picture the user saves: readable by others once in place.
    const KeptWrite written = writeKeptFile(to, *bytes, placement);
    if (!written) {
        imaging::logReason("export: " + to.string() + ": " + written.error);
        // An empty error text becomes a generic one, and errnum is passed on so diskFull can tell.
        return WriteFailure{written.error.empty() ? std::string("could not write the file") : written.error,
                            written.errnum};
    }
    // The placed path can differ from `to` when the placement takes the first free name, such as
    // name_N.
    if (placedAt) *placedAt = written.placed;
    return std::nullopt;
}

imaging::Image exportSharpen(imaging::Image img, std::string_view level) {
    float strength;
    if (level == "low") strength = 0.25f;
    else if (level == "standard") strength = 0.5f;
    else if (level == "high") strength = 0.9f;
    else return img;
    // The extents are copied back onto the sharpened image, so it keeps the input's values
    // whatever sharpenLuminance leaves there.
    const int extentX = img.extentX, extentY = img.extentY;
    imaging::Image out = imaging::filters::sharpenLuminance(std::move(img), strength, kExportSharpenRadius);
    out.extentX = extentX;
    out.extentY = extentY;
    return out;
}

}  // namespace orv::output
