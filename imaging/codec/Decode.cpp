#include "imaging/codec/Decode.h"

#include "imaging/Log.h"
#include "imaging/codec/Internal.h"
#include "imaging/color/Icc.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace orv::imaging {

namespace {

std::string lowerExtension(const std::filesystem::path& p) {
    std::string e = p.extension().string();
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool isHeifBrand(const unsigned char* b) {
    static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"};
    for (const char* br : brands)
        if (std::memcmp(b, br, 4) == 0) return true;
    return false;
}

}  // namespace

FileFormat sniffFormat(const std::filesystem::path& path, int* failedRead) {
    if (failedRead) *failedRead = 0;
    codec::CheckedReader f(path.string());
    if (!f.valid()) return FileFormat::Unknown;
    unsigned char b[16] = {};
    const std::size_t n = f.read(b, sizeof b);
    if (f.failedRead() != 0) {
        if (failedRead) *failedRead = f.failedRead();
        return FileFormat::Unknown;
    }
    if (n < 4) return FileFormat::Unknown;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return FileFormat::Jpeg;
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return FileFormat::Png;
    if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0) return isHeifBrand(b + 8) ? FileFormat::Heif : FileFormat::Raw;
    const bool tiffMagic = (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42) ||
                           (b[0] == 'I' && b[1] == 'I' && b[2] == 43 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 43);
    const std::string ext = lowerExtension(path);
    if (tiffMagic) {
        // Most camera raw formats are TIFF inside; only the extension tells
        // a scan from a raw file without parsing every directory.
        return ext == ".tif" || ext == ".tiff" ? FileFormat::Tiff : FileFormat::Raw;
    }
    // Content no signature names: a file named as one of the formats with a
    // signature is a damaged one of them, and its own decoder says why;
    // anything else may be a raw format without a fixed signature.
    if (ext == ".jpg" || ext == ".jpeg") return FileFormat::Jpeg;
    if (ext == ".png") return FileFormat::Png;
    if (ext == ".tif" || ext == ".tiff") return FileFormat::Tiff;
    if (ext == ".heic" || ext == ".heif") return FileFormat::Heif;
    return FileFormat::Raw;
}

namespace {

using Color = DecodeOptions::Color;

// `reduceTo` lets the readers that reduce in linear light do so while reading;
// `linear` lets a JPEG turn into linear light as it is read; `exactInBands`
// lets a TIFF reduce band by band to exactly the pixels of a whole read;
// `jpegDecoders` lets that many decoders share a JPEG.
std::optional<codec::RawRead> readAny(const std::string& p, FileFormat fmt, int minLongSide, int reduceTo,
                                      bool orient, bool linear, bool exactInBands, int jpegDecoders) {
    switch (fmt) {
        case FileFormat::Jpeg: return codec::readJpeg(p, minLongSide, linear, jpegDecoders);
        case FileFormat::Png: return codec::readPng(p, reduceTo);
        case FileFormat::Tiff: return codec::readTiff(p, orient, reduceTo, exactInBands);
        case FileFormat::Heif: return codec::readHeif(p);
        case FileFormat::Raw: {
            int failedRead = 0;
            auto r = codec::readRaw(p, minLongSide, &failedRead);
            // A TIFF-shaped file LibRaw does not take may still be a plain
            // TIFF; one the disk failed is not asked again.
            if (!r && failedRead == 0 && codec::tiffSize(p)) return codec::readTiff(p, orient, reduceTo, exactInBands);
            return r;
        }
        case FileFormat::Unknown: break;
    }
    logReason("decode: " + p + ": empty or unrecognised file");
    return std::nullopt;
}

int fileOrientation(const std::filesystem::path& path, FileFormat fmt, const codec::RawRead& r) {
    // TIFF reads its own tag; raw files apply theirs in the decoder. A HEIF's
    // decoder always applies the container's rotation, which is the turn the
    // Exif orientation beside it repeats: that tag is never applied again.
    if (fmt == FileFormat::Tiff) return r.orientation;
    if (fmt != FileFormat::Jpeg && fmt != FileFormat::Png) return 1;
    auto md = readMetadata(path);
    return md ? md->orientation : 1;
}

}  // namespace

namespace {

// What every decode does after its reader: the exact final size (which
// follows from the stored size, whatever the reader reduced on load; readers
// never reduce below it) and the asked colour. Orientation is left to the caller.
Image finishRead(codec::RawRead& r, const DecodeOptions& opts) {
    Image img = std::move(r.image);
    const Size finalSize = opts.maxDim > 0 ? fitWithin(r.nativeWidth, r.nativeHeight, opts.maxDim)
                                           : Size{img.width(), img.height()};
    const bool resize = finalSize.width != img.width() || finalSize.height != img.height();

    if (opts.color == Color::AsStored) {
        if (resize) img = lanczos(img, finalSize.width, finalSize.height);
    } else {
        const codec::LinearConversion fromFile(r);
        const Encoding wantEnc = opts.color == Color::LinearP3 ? Encoding::Linear : Encoding::Encoded;
        if (!resize) {
            fromFile.apply(img, wantEnc);
        } else {
            // Reduce in linear light: averaging encoded values darkens detail.
            fromFile.apply(img, Encoding::Linear);
            img = lanczos(img, finalSize.width, finalSize.height, double(r.nativeWidth) / r.reducedBy,
                          double(r.nativeHeight) / r.reducedBy);
            convertColor(img, ColorSpace::DisplayP3, Encoding::Linear, ColorSpace::DisplayP3, wantEnc);
        }
    }
    img.extentX = 0;
    img.extentY = 0;
    return img;
}

// `tellOrientation`: read the file's orientation even when it is not
// applied (for a JPEG or PNG that is a second read of the file's metadata).
std::optional<Decoded> decodeWith(const std::filesystem::path& path, const DecodeOptions& opts,
                                  bool tellOrientation) {
    int failedRead = 0;
    const FileFormat fmt = sniffFormat(path, &failedRead);
    const std::string p = path.string();
    if (failedRead != 0) {
        logReason("decode: " + p + ": " + codec::readFailure(failedRead));
        return std::nullopt;
    }
    const int maxDim = std::max(opts.maxDim, 0);
    const bool asStored = opts.color == Color::AsStored;
    auto read = codec::readWithinLimits("decode: " + p, [&] {
        return readAny(p, fmt, maxDim, asStored ? 0 : maxDim, opts.applyOrientation, opts.color == Color::LinearP3,
                       opts.exactReduceInBands && !asStored, opts.jpegDecoders);
    });
    if (!read || read->image.empty()) return std::nullopt;
    codec::RawRead& r = *read;
    if (r.nativeWidth <= 0) { r.nativeWidth = r.image.width(); r.nativeHeight = r.image.height(); }

    Decoded d;
    d.format = fmt;
    d.nativeWidth = r.nativeWidth;
    d.nativeHeight = r.nativeHeight;
    d.bitsPerSample = r.bitsPerSample;
    if (tellOrientation || opts.applyOrientation) d.orientation = fileOrientation(path, fmt, r);
    if (opts.color == Color::AsStored) d.icc = r.icc;
    Image img = finishRead(r, opts);
    if (opts.applyOrientation) img = applyExifOrientation(img, d.orientation);
    img.extentX = 0;
    img.extentY = 0;
    d.image = std::move(img);
    return d;
}

}  // namespace

std::optional<Decoded> decodeFile(const std::filesystem::path& path, const DecodeOptions& opts) {
    return decodeWith(path, opts, true);
}

std::optional<Image> decodeImageBytes(std::string_view bytes, const DecodeOptions& opts) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) {
        logReason("decode: bytes in memory: not a JPEG");
        return std::nullopt;
    }
    auto read = codec::readWithinLimits("decode: bytes in memory", [&] {
        return codec::readJpegBytes(bytes, "bytes in memory", std::max(opts.maxDim, 0), opts.color != Color::AsStored);
    });
    if (!read || read->image.empty()) return std::nullopt;
    return finishRead(*read, opts);
}

namespace codec {

std::optional<RawRead> readWithinLimits(const std::string& what, const std::function<std::optional<RawRead>()>& read) {
    try {
        return read();
    } catch (const std::length_error&) {
        logReason(what + ": image too large");
        return std::nullopt;
    }
}

}  // namespace codec

std::optional<PixelSize> imageBytesSize(std::string_view bytes) { return codec::jpegBytesSize(bytes); }

std::optional<std::string> diskReadFailure(const std::filesystem::path& path) {
    codec::CheckedReader f(path.string());
    if (!f.valid()) return std::nullopt;
    std::vector<unsigned char> buf(1 << 20);
    while (f.read(buf.data(), buf.size()) == buf.size()) {
    }
    if (f.failedRead() == 0) return std::nullopt;
    return codec::readFailure(f.failedRead());
}

std::optional<Image> decodeImage(const std::filesystem::path& path, const DecodeOptions& opts) {
    // Only the picture is returned: an orientation it does not apply is not read.
    auto d = decodeWith(path, opts, false);
    if (!d) return std::nullopt;
    return std::move(d->image);
}

std::optional<Image> rawBase(const std::filesystem::path& path) {
    DecodeOptions o;
    o.maxDim = 1024;
    o.applyOrientation = false;
    return decodeImage(path, o);
}

}  // namespace orv::imaging
