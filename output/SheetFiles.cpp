/*
 * Encodes a composed page or a float image as a JPEG and either writes it to a path or wraps it as
 * a data URL for the page's preview. Page canvases go through sheet::encodeJpeg. Float images go
 * through imaging::encodeImage with the Display P3 options that p3Jpeg builds. Files are written
 * by writeKeptFile with Placement::replace, so an existing file at the path is overwritten.
 */
#include "output/SheetFiles.h"

#include "develop/FastPreview.h"
#include "imaging/codec/Encode.h"
#include "output/KeptFiles.h"

namespace orv::output {

namespace {

// Only the colour space and quality are set; every other field keeps the EncodeOptions defaults.
imaging::EncodeOptions p3Jpeg(double quality) {
    imaging::EncodeOptions jpeg;
    jpeg.space = imaging::ColorSpace::DisplayP3;
    jpeg.quality = quality;
    return jpeg;
}

}  // namespace

JpegWrite writePageJpeg(sheet::Canvas8& page, const std::filesystem::path& path, double quality) {
    auto jpeg = sheet::encodeJpeg(page, quality);
    // Encoding and writing are reported apart, so the caller can say which step failed.
    if (!jpeg) return JpegWrite::encodeFailed;
    if (!writeKeptFile(path, *jpeg, Placement::replace)) return JpegWrite::writeFailed;
    return JpegWrite::written;
}

std::optional<std::string> pagePreviewURL(sheet::Canvas8& page, double quality) {
    auto jpeg = sheet::encodeJpeg(page, quality);
    if (!jpeg) return std::nullopt;
    return develop::jpegDataURL(*jpeg);
}

bool writeImageJpeg(const imaging::Image& image, const std::filesystem::path& path, double quality) {
    const auto bytes = imaging::encodeImage(image, p3Jpeg(quality));
    return bytes && writeKeptFile(path, *bytes, Placement::replace);
}

std::optional<std::string> imagePreviewURL(const imaging::Image& image, double quality) {
    auto bytes = imaging::encodeImage(image, p3Jpeg(quality));
    if (!bytes) return std::nullopt;
    return develop::jpegDataURL(*bytes);
}

}  // namespace orv::output
