/*
 * Every decode here goes through decodeImage with the options linearOptions builds: the longer
 * side capped to a whole-pixel size, the orientation tag ignored, and colour in linear Display P3.
 * The sampled decode lets the TIFF sample reader make only the grid pixels when it takes the file;
 * otherwise it decodes in bands and samples afterwards. The *FromFull functions reuse an already
 * decoded full-size image when the file's format is read whole at the asked cap, and reduce it
 * with Lanczos themselves. renderLinearPixels then packs the result into a contiguous buffer.
 */
#include "imaging/codec/LinearNegative.h"

#include "imaging/codec/Decode.h"
#include "imaging/codec/Internal.h"
#include "imaging/resample/Resample.h"

#include <algorithm>

namespace orv::imaging {

namespace {

// A fractional cap floors to whole pixels exactly as the size rule does.
int wholeCap(double maxDim) {
    // Zero, negative or NaN means no cap (0), and the clamp keeps the conversion to int in range.
    // A positive cap below one pixel, say 0.4, truncates to 0 and becomes 1 on the next line, so
    // it still caps; 800.7 gives 800.
    const int cap = maxDim > 0 ? int(std::min(maxDim, 1e9)) : 0;
    return maxDim > 0 && cap == 0 ? 1 : cap;
}

DecodeOptions linearOptions(double maxDim) {
    DecodeOptions o;
    o.maxDim = wholeCap(maxDim);
    o.applyOrientation = false;
    o.color = DecodeOptions::Color::LinearP3;
    return o;
}

}  // namespace

std::optional<Image> decodeLinearNegative(const std::filesystem::path& path, double maxDim, int jpegDecoders) {
    DecodeOptions o = linearOptions(maxDim);
    o.jpegDecoders = jpegDecoders;
    return decodeImage(path, o);
}

std::optional<Image> decodeLinearNegativeInBands(const std::filesystem::path& path, double maxDim) {
    DecodeOptions o = linearOptions(maxDim);
    o.exactReduceInBands = true;
    return decodeImage(path, o);
}

std::optional<LinearNegativeSamples> decodeLinearNegativeSamples(const std::filesystem::path& path, double maxDim,
                                                                const std::function<int(Size)>& stepFor) {
    const int cap = wholeCap(maxDim);
    // Only a capped TIFF tries the sample reader. `taken` tells whether that reader handled the
    // file; when it did not, the general route below runs.
    if (cap > 0 && sniffFormat(path) == FileFormat::Tiff) {
        bool taken = false;
        auto read = codec::readWithinLimits("decode: " + path.string(),
                                            [&] { return codec::readTiffSamples(path.string(), cap, stepFor, taken); });
        if (taken) {
            if (!read) return std::nullopt;
            // The reported size is the full decode's size at this cap, not the size of the
            // samples.
            return LinearNegativeSamples{fitWithin(read->nativeWidth, read->nativeHeight, cap), std::move(read->image)};
        }
    }
    auto img = decodeLinearNegativeInBands(path, maxDim);
    if (!img) return std::nullopt;
    const Size size{img->width(), img->height()};
    // stepFor sees the decode's size, as it does on the TIFF route.
    return LinearNegativeSamples{size, everyNthPixel(*img, stepFor(size))};
}

std::optional<Size> linearNegativeSizeFromFull(const std::filesystem::path& path, const Image& full, double maxDim) {
    const int cap = wholeCap(maxDim);
    if (full.empty() || cap == 0) return std::nullopt;
    const int w = full.width(), h = full.height();
    // The readers' rule for reading whole (BandReducer::factorFor, and a
    // raw file's half-size route): the longer side below twice the cap.
    bool readWhole = false;
    switch (sniffFormat(path)) {
        case FileFormat::Tiff:
        case FileFormat::Png:
        // With a cap of 1000, a longer side of 1999 is read whole and 2000 is not. The 64-bit
        // product keeps a cap near 1e9 from overflowing.
        case FileFormat::Raw: readWhole = std::max(w, h) < 2 * std::int64_t(cap); break;
        case FileFormat::Heif:
        case FileFormat::Jpeg:
        case FileFormat::Unknown: break;
    }
    if (!readWhole) return std::nullopt;
    return fitWithin(w, h, cap);
}

std::optional<Image> linearNegativeFromFull(const std::filesystem::path& path, const Image& full, double maxDim) {
    const auto size = linearNegativeSizeFromFull(path, full, maxDim);
    if (!size) return std::nullopt;
    const int w = full.width(), h = full.height();
    // When the fit leaves the size unchanged, the full image itself is the answer.
    if (size->width == w && size->height == h) return full;
    // decodeFile's finish for a picture read whole: Lanczos over the native
    // extent, in linear light, origin at (0, 0).
    Image out = lanczos(full, size->width, size->height, double(w), double(h));
    out.extentX = 0;
    out.extentY = 0;
    return out;
}

std::optional<Image> linearNegativeSamplesFromFull(const std::filesystem::path& path, const Image& full, double maxDim,
                                                   int step) {
    const auto size = linearNegativeSizeFromFull(path, full, maxDim);
    if (!size) return std::nullopt;
    const int w = full.width(), h = full.height();
    if (size->width == w && size->height == h) return everyNthPixel(full, step);
    return lanczosSamples(full, size->width, size->height, double(w), double(h), step);
}

std::optional<Image> renderLinearPixels(const Image& img) {
    if (img.width() <= 16 || img.height() <= 16 || img.empty()) return std::nullopt;
    Image out = img.contiguous() ? img : img.clone();
    out.extentX = 0;
    out.extentY = 0;
    return out;
}

}  // namespace orv::imaging
