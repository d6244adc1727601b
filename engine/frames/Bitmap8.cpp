/*
 * Produces the 8-bit RGBA bitmap the frame tools measure, and the luma array read from it. bitmap8
 * reduces the picture, or copies it when it is already small enough, converts it from encoded
 * Display P3 to encoded sRGB and renders it. lumaOf then reads that bitmap through luma8 into a
 * flat array indexed y * width + x.
 */
#include "engine/frames/Bitmap8.h"

#include "imaging/Render.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/resample/Resample.h"

namespace orv::engine::frames {

std::optional<Bitmap8> bitmap8(const imaging::Image& picture, double longSide) {
    if (picture.empty()) return std::nullopt;
    const auto fit = imaging::fitWithin(picture.width(), picture.height(), longSide);
    // The reduction is a new buffer; an unreduced picture is copied, since it
    // may be the engine's cached preview base.
    imaging::Image img = (fit.width != picture.width() || fit.height != picture.height())
                             ? imaging::lanczos(picture, fit.width, fit.height)
                             : picture.clone();
    img.extentX = img.extentY = 0;
    imaging::convertColor(img, imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded, imaging::ColorSpace::SRGB,
                          imaging::Encoding::Encoded);
    Bitmap8 bm;
    bm.bytes = imaging::renderBytes8(img, 4);
    if (bm.bytes.empty()) return std::nullopt;
    bm.width = img.width();
    bm.height = img.height();
    // Rows are packed with no padding, four bytes a pixel, which is the stride pixel() uses.
    bm.bytesPerRow = std::size_t(bm.width) * 4;
    return bm;
}

std::vector<double> lumaOf(const Bitmap8& bm) {
    std::vector<double> l(std::size_t(bm.width) * std::size_t(bm.height));
    for (int y = 0; y < bm.height; ++y) {
        double* out = l.data() + std::size_t(y) * std::size_t(bm.width);
        for (int x = 0; x < bm.width; ++x) out[x] = luma8(bm.pixel(x, y));
    }
    return l;
}

}  // namespace orv::engine::frames
