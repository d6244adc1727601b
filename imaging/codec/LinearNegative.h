#pragma once
// The first two steps of every density operation: decode a negative into the
// scene-linear image (raw files through LibRaw with every enhancement off and
// the camera's as-shot white balance; other files as ordinary images without
// their orientation tag), and render it into the linear pixel buffer.
#include "imaging/Image.h"
#include "imaging/resample/Resample.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace orv::imaging {

// Linear Display P3, extent at (0, 0). maxDim > 0 caps the longer side:
// the result is exactly floor(s·w) x floor(s·h), s = maxDim / max(w, h),
// when s < 1. None when the file cannot be decoded. `jpegDecoders` > 1
// shares a JPEG among that many decoders (DecodeOptions::jpegDecoders).
std::optional<Image> decodeLinearNegative(const std::filesystem::path& path, double maxDim, int jpegDecoders = 1);

// The same pixels, made band by band while a TIFF is read when the file would
// otherwise be read whole and then reduced: a fraction of the memory, and
// less of it to go through (what a batch of analyses decoding side by side
// wants). Other files decode as decodeLinearNegative does.
std::optional<Image> decodeLinearNegativeInBands(const std::filesystem::path& path, double maxDim);

// A decode's pixels on a sparse grid: `size` is the decode's size, and
// samples(m, l) its pixel (step·m, step·l).
struct LinearNegativeSamples {
    Size size;
    Image samples;
};
// The pixels of decodeLinearNegative(path, maxDim) at every step-th column
// and row from (0, 0), step = stepFor(that decode's size), exactly. A TIFF
// that decodeLinearNegativeInBands reduces band by band is read so, but only
// the sampled pixels of the reduction are made (what a measurement on a
// sparse grid wants: neither the time nor the memory of the rest); other
// files decode as that call does and are sampled after. None when the file
// cannot be decoded.
std::optional<LinearNegativeSamples> decodeLinearNegativeSamples(const std::filesystem::path& path, double maxDim,
                                                                const std::function<int(Size)>& stepFor);

// decodeLinearNegative(path, maxDim) made from `full`, the file's
// decodeLinearNegative(path, 0), when the file's reader reads the file whole
// for that size too (a TIFF, PNG or raw file less than twice the cap on its
// longer side): then the result holds exactly the pixels a second decode
// would give, without reading the file again. None when the reader would
// reduce while reading (a JPEG by DCT scaling, a larger scan or raw); none
// for HEIF too, which keeps to its own decode.
std::optional<Image> linearNegativeFromFull(const std::filesystem::path& path, const Image& full, double maxDim);
// The size of linearNegativeFromFull(path, full, maxDim), and its pixels at
// every `step`-th column and row from (0, 0), exactly, without making the
// whole reduced image (a measurement on a sparse grid of it). None when
// linearNegativeFromFull gives none.
std::optional<Size> linearNegativeSizeFromFull(const std::filesystem::path& path, const Image& full, double maxDim);
std::optional<Image> linearNegativeSamplesFromFull(const std::filesystem::path& path, const Image& full, double maxDim,
                                                   int step);

// The linear pixel buffer (px, w, h): a contiguous image (row length w·4
// floats) with its extent at (0, 0). Shares pixels with the input when it is
// already laid out so; otherwise a packed copy. None when either side is 16
// pixels or less.
std::optional<Image> renderLinearPixels(const Image& img);

}  // namespace orv::imaging
