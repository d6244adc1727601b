// What a decode will hold at its peak, told before it runs, so callers that
// decode many files side by side can admit them against a budget.
#include "imaging/codec/Internal.h"

#include <algorithm>
#include <system_error>

namespace orv::imaging::codec {
namespace {

constexpr std::uint64_t kFloatPixel = Image::kChannels * sizeof(float);

// A reduced picture of `px` pixels, turned in place, and its finish at the
// asked size.
std::uint64_t reducedBytes(std::uint64_t px, int maxDim) {
    return (px + std::uint64_t(maxDim) * std::uint64_t(maxDim)) * kFloatPixel;
}

std::optional<PixelSize> storedSize(const std::string& p, FileFormat fmt) {
    switch (fmt) {
        case FileFormat::Jpeg: return jpegSize(p);
        case FileFormat::Png: return pngSize(p);
        case FileFormat::Tiff: return tiffSize(p);
        case FileFormat::Heif: return heifSize(p);
        case FileFormat::Raw: return rawSize(p);
        case FileFormat::Unknown: break;
    }
    return std::nullopt;
}

}  // namespace
}  // namespace orv::imaging::codec

namespace orv::imaging {

std::uint64_t decodePeakBytes(const std::filesystem::path& path, const DecodeOptions& opts) {
    using namespace codec;
    const FileFormat fmt = sniffFormat(path);
    const auto size = storedSize(path.string(), fmt);
    if (!size || size->width <= 0 || size->height <= 0) return 0;
    const std::uint64_t w = std::uint64_t(size->width), h = std::uint64_t(size->height);
    const std::uint64_t whole = w * h * kFloatPixel;
    const int maxDim = std::max(opts.maxDim, 0);
    const std::uint64_t longSide = std::max(w, h);
    switch (fmt) {
        case FileFormat::Jpeg: {
            // The DCT scales by eighths; the compressed file is read whole and
            // the scaled picture comes out as 8-bit RGB first.
            std::uint64_t s = 1;
            while (maxDim > 0 && s < 8 && longSide / (2 * s) >= std::uint64_t(maxDim)) s *= 2;
            std::error_code ec;
            const auto fileBytes = std::filesystem::file_size(path, ec);
            return (ec ? 0 : fileBytes) + (w / s) * (h / s) * (3 + kFloatPixel);
        }
        case FileFormat::Png:
        case FileFormat::Tiff: {
            const int k = opts.color == DecodeOptions::Color::AsStored
                              ? 1
                              : BandReducer::factorFor(int(w), int(h), maxDim);
            // Read whole and shrunk to the asked size, the picture at that
            // size is held beside the whole one.
            const Size out = fitWithin(int(w), int(h), maxDim);
            const std::uint64_t outBytes = std::uint64_t(out.width) * std::uint64_t(out.height) * kFloatPixel;
            const bool shrunk = maxDim > 0 && longSide > std::uint64_t(maxDim);
            if (k <= 1 && shrunk && fmt == FileFormat::Tiff && opts.exactReduceInBands &&
                opts.color != DecodeOptions::Color::AsStored) {
                // A window of at most kMaxExactBandRows full-width rows and
                // the Lanczos taps instead, and the unit buffers.
                const std::uint64_t rows = std::min<std::uint64_t>(h, kMaxExactBandRows + 32);
                const std::uint64_t units = 8 * w * std::min<std::uint64_t>(h, 64) * 8;
                return w * rows * kFloatPixel + outBytes + units;
            }
            if (k <= 1) return whole + (shrunk ? outBytes : 0);
            // One band of full-width rows (at most 64 MiB), the reduced
            // picture, and a unit buffer (a strip of up to 64 rows of 16-bit
            // RGBA) per reading thread.
            const std::uint64_t rows = std::min<std::uint64_t>(h, 256);
            const std::uint64_t band = std::min<std::uint64_t>(w * rows * kFloatPixel, std::uint64_t(64) << 20);
            const std::uint64_t units = 8 * w * std::min<std::uint64_t>(h, 64) * 8;
            return band + reducedBytes((w / k + 1) * (h / k + 1), maxDim) + units;
        }
        case FileFormat::Heif: return whole + w * h * 4;  // libheif's interleaved picture, then ours
        case FileFormat::Raw: {
            // The unpacked mosaic (16 bits a site), then either the reduced
            // picture or LibRaw's own four-channel image and bitmap beside ours.
            const std::uint64_t mosaic = w * h * 2;
            if (maxDim > 0 && 2 * std::uint64_t(maxDim) <= longSide)
                return mosaic + reducedBytes(w * h / 4, maxDim);
            return mosaic + w * h * (8 + 6) + whole;
        }
        case FileFormat::Unknown: break;
    }
    return 0;
}

}  // namespace orv::imaging
