/*
 * Encodes an Image in memory in the chosen format and writes such bytes to disk atomically.
 * encodeImage converts Display P3 pixels on a copy for every writer but JPEG, then dispatches to
 * the codec writers. writeImageFile and writeJpegFileFromRows both pass their optional bytes
 * through writeEncoded, which turns them into a file or an error. formatForExtension picks a
 * format from a path's extension, ignoring case.
 */
#include "imaging/codec/Encode.h"

#include "imaging/Log.h"
#include "imaging/codec/Internal.h"
#include "platform/files.h"

#include <cctype>

namespace orv::imaging {

std::optional<std::string> encodeImage(const Image& img, const EncodeOptions& opts) {
    if (img.empty()) {
        logReason("encode: empty image");
        return std::nullopt;
    }
    // JPEG is passed the flag unchanged and converts each row as it encodes, so only the other
    // formats convert a cloned copy here.
    if (opts.convertFromP3 && opts.format != EncodeFormat::Jpeg) {
        Image converted = img.clone();
        convertColor(converted, ColorSpace::DisplayP3, Encoding::Encoded, opts.space, Encoding::Encoded);
        EncodeOptions plain = opts;
        // Clearing the flag makes the recursive call reach the switch; left set, encodeImage would
        // recurse without end.
        plain.convertFromP3 = false;
        return encodeImage(converted, plain);
    }
    switch (opts.format) {
        case EncodeFormat::Jpeg: return codec::writeJpeg(img, opts);
        case EncodeFormat::Png8: return opts.fastCompression ? codec::writePngFast(img, opts) : codec::writePng(img, opts, 8);
        case EncodeFormat::Png16: return codec::writePng(img, opts, 16);
        case EncodeFormat::Tiff8: return codec::writeTiff(img, opts, 8);
        case EncodeFormat::Tiff16: return codec::writeTiff(img, opts, 16);
        case EncodeFormat::Heif8: return codec::writeHeif(img, opts);
    }
    // Reached only for a format value outside the listed enumerators.
    return std::nullopt;
}

namespace {

bool writeEncoded(const std::optional<std::string>& bytes, const std::filesystem::path& path, std::string* error,
                  int* errnum) {
    if (!bytes) {
        if (error) *error = "encoding failed";
        // errnum 0 marks a failed encoding, apart from a file step's errno.
        if (errnum) *errnum = 0;
        return false;
    }
    auto res = platform::writeFileAtomic(path, *bytes);
    if (!res) {
        logReason("encode: " + path.string() + ": " + res.error);
        if (error) *error = res.error;
        if (errnum) *errnum = res.errnum;
        return false;
    }
    return true;
}

}  // namespace

bool writeImageFile(const Image& img, const std::filesystem::path& path, const EncodeOptions& opts,
                    std::string* error, int* errnum) {
    return writeEncoded(encodeImage(img, opts), path, error, errnum);
}

std::optional<std::string> encodeJpegFromRows(int w, int h, const RowBandMaker& make, const EncodeOptions& o) {
    if (w <= 0 || h <= 0 || !make) {
        logReason("encode: empty image");
        return std::nullopt;
    }
    return codec::writeJpegRows(w, h, make, o);
}

bool writeJpegFileFromRows(int w, int h, const RowBandMaker& make, const std::filesystem::path& path,
                           const EncodeOptions& o) {
    return writeEncoded(encodeJpegFromRows(w, h, make, o), path, nullptr, nullptr);
}

std::optional<EncodeFormat> formatForExtension(const std::filesystem::path& path, bool sixteenBit) {
    std::string e = path.extension().string();
    // The cast keeps bytes above 127 from reaching tolower as negative values; for example
    // "Shot.JPEG" gives ".jpeg" and so Jpeg.
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (e == ".jpg" || e == ".jpeg") return EncodeFormat::Jpeg;
    if (e == ".png") return sixteenBit ? EncodeFormat::Png16 : EncodeFormat::Png8;
    if (e == ".tif" || e == ".tiff") return sixteenBit ? EncodeFormat::Tiff16 : EncodeFormat::Tiff8;
    if (e == ".heic" || e == ".heif") return EncodeFormat::Heif8;
    return std::nullopt;
}

}  // namespace orv::imaging
