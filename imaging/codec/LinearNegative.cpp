#include "imaging/codec/LinearNegative.h"

#include "imaging/codec/Decode.h"

namespace orv::imaging {

std::optional<Image> decodeLinearNegative(const std::filesystem::path& path, double maxDim) {
    DecodeOptions o;
    // A fractional cap floors to whole pixels exactly as the size rule does.
    o.maxDim = maxDim > 0 ? int(std::min(maxDim, 1e9)) : 0;
    if (maxDim > 0 && o.maxDim == 0) o.maxDim = 1;
    o.applyOrientation = false;
    o.color = DecodeOptions::Color::LinearP3;
    return decodeImage(path, o);
}

std::optional<Image> renderLinearPixels(const Image& img) {
    if (img.width() <= 16 || img.height() <= 16 || img.empty()) return std::nullopt;
    Image out = img.contiguous() ? img : img.clone();
    out.extentX = 0;
    out.extentY = 0;
    return out;
}

}  // namespace orv::imaging
