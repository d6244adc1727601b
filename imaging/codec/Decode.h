#pragma once
// imaging/codec — files to Images and back. Decoders: JPEG (TurboJPEG, DCT
// scaling for reduced sizes), PNG 8/16, TIFF 8/16/float in strips or tiles,
// HEIF/HEIC (libheif), camera raw (LibRaw, scene-linear, every enhancement
// off). Bad input — truncated, corrupt, empty, or claiming more than
// kMaxPixels — gives none and a logged reason (imaging/Log.h); never a crash
// or an allocation the file did not earn.
#include "imaging/Image.h"
#include "imaging/codec/Metadata.h"
#include "imaging/color/ColorSpaces.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::imaging {

enum class FileFormat { Unknown, Jpeg, Png, Tiff, Heif, Raw };

// By content (magic bytes), with the extension deciding between an ordinary
// TIFF and a TIFF-based raw file. Content without a signature is taken by
// its extension when that names a format with one (a damaged JPEG is still
// a JPEG), else as Raw, so LibRaw gets its chance at formats without a fixed
// signature. Unknown when the file cannot be opened or read; a read the
// disk failed also gives its errno in `failedRead` (0 otherwise).
FileFormat sniffFormat(const std::filesystem::path& path, int* failedRead = nullptr);

struct DecodeOptions {
    // Longest side of the result; the decoder reduces on load where it can
    // (DCT scaling, raw mosaics averaged by Bayer quads, else raw half size;
    // TIFF and PNG rows averaged by blocks in linear light as they are read,
    // unless the colour is AsStored) and finishes with a Lanczos reduction to
    // exactly fitWithin(w, h, maxDim). 0 or less: full size.
    int maxDim = 0;
    // Turn the picture upright by its EXIF orientation. Off for raw decoding
    // and for linear negatives, which ignore the tag. A HEIF's own rotation
    // (in its container, not a tag) is part of its picture and always
    // applied; its Exif orientation never is.
    bool applyOrientation = true;
    // Colour of the result: the working space (encoded Display P3), linear
    // Display P3, or the file's own values untouched (profile in `icc`).
    enum class Color { WorkingP3, LinearP3, AsStored } color = Color::WorkingP3;
    // A TIFF read whole for maxDim (less than twice it on its longer side)
    // is reduced band by band while it is read, to exactly the pixels of the
    // whole read: the picture is never held at full size. Not with AsStored.
    bool exactReduceInBands = false;
    // Decoders sharing a JPEG without restart markers, each on a band of its
    // own (same pixels): the picture sooner for more processor time. For a
    // single picture someone waits on, not for decodes already side by side.
    int jpegDecoders = 1;
};

struct Decoded {
    Image image;
    FileFormat format = FileFormat::Unknown;
    int nativeWidth = 0, nativeHeight = 0;  // the file's full pixel size (a HEIF's turned by its container)
    int orientation = 1;                    // EXIF orientation of the file
    int bitsPerSample = 8;
    // The embedded profile (AsStored only; empty means sRGB was assumed).
    std::vector<std::uint8_t> icc;
};

std::optional<Decoded> decodeFile(const std::filesystem::path& path, const DecodeOptions& opts = {});
// About the most memory decodeFile(path, opts) holds at once, in bytes, from
// the file's stored size and its reader's route (reduced while reading, DCT
// scaling, the raw mosaic, or whole). 0 when the file cannot be sized: its
// decode fails before taking memory.
std::uint64_t decodePeakBytes(const std::filesystem::path& path, const DecodeOptions& opts = {});

// A JPEG held in memory (a camera's live frame), decoded as decodeFile
// would decode it as a file, without temporary files; the EXIF orientation
// is not read. None (with a logged reason) for other formats and for
// truncated or damaged data.
std::optional<Image> decodeImageBytes(std::string_view bytes, const DecodeOptions& opts = {});
// The pixel size in the header of a JPEG held in memory; none when it has none.
std::optional<PixelSize> imageBytesSize(std::string_view bytes);

// What the disk says of the file when every byte of it is read once, in
// order, through the program's own checked reads: readFailure's "cannot
// read: " and the disk's reason when a read failed; none when every read
// succeeded or the file cannot be opened. For a caller whose read of the
// file gave nothing (a decoder's, a library's own stream, another thread's)
// to say "cannot read" only when that is what happened.
std::optional<std::string> diskReadFailure(const std::filesystem::path& path);

// Same as decodeFile(...)->image.
std::optional<Image> decodeImage(const std::filesystem::path& path, const DecodeOptions& opts = {});

// The reduced base of a file used for quick work: loaded as an ordinary image
// (no raw decoding, no orientation), scaled so its longer side is at most
// 1024, working colour. Uncached: the engine keeps the one cache entry.
std::optional<Image> rawBase(const std::filesystem::path& path);

}  // namespace orv::imaging
