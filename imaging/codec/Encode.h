#pragma once
// Encoders: JPEG, PNG 8/16, TIFF 8/16, HEIF 8, each with the ICC profile of
// the space its values are in. Input values are display-encoded in `space`
// (use convertColor first); they are clamped to 0..1 and rounded to nearest.
#include "imaging/Image.h"
#include "imaging/color/ColorSpaces.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::imaging {

enum class EncodeFormat { Jpeg, Png8, Png16, Tiff8, Tiff16, Heif8 };

struct EncodeOptions {
    EncodeFormat format = EncodeFormat::Jpeg;
    double quality = 0.9;           // JPEG/HEIF, 0..1 (JPEG: 1..100)
    ColorSpace space = ColorSpace::SRGB;
    bool alpha = false;             // keep alpha (PNG/TIFF only)
    bool fastCompression = false;   // PNG: zlib level 1 (previews), TIFF: none
    // Metadata embedded by the encoder (HEIF only, whose files cannot be
    // rewritten losslessly afterwards): an EXIF block starting with its TIFF
    // header, and an XMP packet.
    std::vector<std::uint8_t> exif;
    std::string xmp;
    // The pixels are display-encoded Display P3 and are to be written in
    // `space`: the JPEG writer converts each row as it encodes it (one pass
    // less over the picture), the other writers convert a copy first. The
    // same values either way.
    bool convertFromP3 = false;
};

// The encoded file in memory; none (with a logged reason) on failure.
std::optional<std::string> encodeImage(const Image& img, const EncodeOptions& opts);

// JPEG straight from an 8-bit drawing surface, never widened to our float
// image (a full contact sheet is 1.4 GB at 8 bits): rows of native-endian
// 32-bit pixels with alpha in the high byte (cairo's ARGB32), taken as
// opaque, values already display-encoded in `space`. None on failure.
std::optional<std::string> encodeJpegARGB32(const std::uint8_t* pixels, int width, int height, int stride,
                                            double quality, ColorSpace space);

// The same from rows of 8-bit R, G, B, A bytes (alpha ignored).
std::optional<std::string> encodeJpegRGBA8(const std::uint8_t* pixels, int width, int height, int stride,
                                           double quality, ColorSpace space);

// Fills `band` (the picture's width, y1 - y0 rows) with rows [y0, y1) of a
// picture.
using RowBandMaker = std::function<void(int y0, int y1, Image& band)>;
// encodeImage(picture, o) as a JPEG (o.format is not read) of the w x h
// picture whose rows `make` gives as the encoder's strips ask for them, each
// strip making its own on its own core: the same bytes, without the whole
// picture ever made or read again.
std::optional<std::string> encodeJpegFromRows(int w, int h, const RowBandMaker& make, const EncodeOptions& o);
bool writeJpegFileFromRows(int w, int h, const RowBandMaker& make, const std::filesystem::path& path,
                           const EncodeOptions& o);

// Encodes and writes atomically (platform/files). On failure returns false
// and, when given, fills `error` and `errnum` (the errno of the failing file
// step, 0 when encoding failed); the target is left as it was.
bool writeImageFile(const Image& img, const std::filesystem::path& path, const EncodeOptions& opts,
                    std::string* error = nullptr, int* errnum = nullptr);

// The format for a file name's extension (.jpg/.jpeg, .png, .tif/.tiff,
// .heic/.heif), 8-bit unless `sixteenBit`; none for others.
std::optional<EncodeFormat> formatForExtension(const std::filesystem::path& path, bool sixteenBit = false);

}  // namespace orv::imaging
