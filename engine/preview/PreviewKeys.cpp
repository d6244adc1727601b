/*
 * Builds the texts that name preview, linear-decode, classic-inversion and faithful entries in the
 * engine's caches, and the sizes a request implies. Keys join fields with "|" and print sizes by
 * their integer part, so close requests can share a key. exactText prints every double losslessly,
 * so a hit can also be checked exactly. The size helpers turn a wanted long side and a crop into
 * the pixel size to decode or build, and turnFrame carries a conversion frame into the turned
 * picture.
 */
#include "engine/preview/PreviewKeys.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/ImageProcessor.h"
#include "engine/density/Constants.h"
#include "platform/numbers.h"

namespace orv::engine {

namespace {

// The integer part of a size, as keys print it.
std::string intPart(double v) { return std::to_string(static_cast<long long>(std::trunc(v))); }

// Shortest text that reads back as the same double.
void appendExact(std::string& out, double v) {
    char buf[32];
    // to_chars with no format gives the shortest text that reads back as the same value, and 32
    // bytes holds any such double.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

bool cropApplies(const std::optional<std::span<const double>>& crop) {
    // Fewer than four values, or a side of 1% or less, counts as no crop when sizes are derived.
    return crop && crop->size() >= 4 && (*crop)[2] > 0.01 && (*crop)[3] > 0.01;
}

}  // namespace

std::optional<std::span<const double>> cropSpan(const std::optional<std::vector<double>>& crop) {
    if (!crop) return std::nullopt;
    return std::span<const double>(*crop);
}

bool usableSize(double v) { return std::isfinite(v) && std::fabs(v) < 1e9; }

std::string previewCropText(const std::optional<std::span<const double>>& crop) {
    return crop ? platform::fixedList(*crop, 4) : std::string("full");
}

std::string previewKey(const std::string& path, const std::string& filmStock, bool isNegative,
                       const std::optional<std::span<const double>>& crop, int rotate90,
                       const std::optional<NormRect>& frame, const DensityConvParams& settings, double baseMaxDim) {
    std::string key = path + "|" + filmStock + "|" + (isNegative ? "true" : "false") + "|" + previewCropText(crop) +
                      "|r" + std::to_string(rotate90) + "|" + ImageProcessor::densityFrameKey(frame) +
                      settings.cacheKey();
    // Bases of 4095 or more share the key without a "|b" suffix; exactText still tells them apart
    // by size.
    if (baseMaxDim < 4095) key += "|b" + intPart(baseMaxDim);
    return key;
}

std::string linearPixKey(const std::string& path, double decodeSize) { return path + "|lin" + intPart(decodeSize); }

std::string classicInversionKey(const std::string& path, const std::string& filmStock, int rotate90,
                                const std::optional<NormRect>& frame) {
    return path + "|" + filmStock + "|r" + std::to_string(rotate90) + "|" + ImageProcessor::densityFrameKey(frame);
}

std::string fielKey(const std::string& path, const std::string& filmStock, int rotate90,
                    const std::optional<NormRect>& frame, const DensityConvParams& settings, int Lu) {
    return path + "|" + filmStock + "|r" + std::to_string(rotate90) + "|" + ImageProcessor::densityFrameKey(frame) +
           settings.cacheKey() + "|L" + std::to_string(Lu);
}

std::string fielPreviewKey(const std::string& fielKeyText, const std::optional<std::span<const double>>& crop,
                           double baseMaxDim) {
    return fielKeyText + "|c" + previewCropText(crop) + "|d" + intPart(baseMaxDim) + "|fiel";
}

std::string exactText(const std::optional<std::span<const double>>& crop, const std::optional<NormRect>& frame,
                      const DensityConvParams& settings, double size) {
    std::string out = "c";
    // With no crop or frame the section stays empty, so "c|f" marks both as absent.
    if (crop)
        for (double v : *crop) { appendExact(out, v); out += ','; }
    out += "|f";
    if (frame)
        for (double v : {frame->x, frame->y, frame->w, frame->h}) { appendExact(out, v); out += ','; }
    out += "|s";
    appendExact(out, size);
    out += "|p";
    out += settings.exactKey();
    return out;
}

double previewDecodeSize(double baseMaxDim, const std::optional<std::span<const double>>& crop) {
    // A large base is decoded at its own size, even above 4096.
    if (baseMaxDim >= 4095) return baseMaxDim;
    // Example: base 1000 with crop sides 0.5 and 0.8 gives 1150 / 0.5 = 2300.
    double d = 1.15 * baseMaxDim;
    if (cropApplies(crop)) {
        const double m = std::min((*crop)[2], (*crop)[3]);
        if (m < 0.999) d /= m;
    }
    return std::min(std::ceil(d), 4096.0);
}

int fielLuForSize(int width, int height, const std::optional<std::span<const double>>& crop, int rotate90,
                  int target) {
    double w = width, h = height;
    // An odd number of quarter turns swaps the file's width and height.
    if (rotate90 & 1) std::swap(w, h);
    const double longSide = std::max(w, h);
    double g = 1;
    // g is the crop's longer kept side as a fraction of the long side, at least 0.02. Example:
    // 6000x4000 with crop sides 0.5 and 0.5 gives max(3000, 2000) / 6000 = 0.5.
    if (cropApplies(crop)) g = std::max(std::max(w * (*crop)[2], h * (*crop)[3]) / longSide, 0.02);
    // Example, continued with target 2000: ceil(2000 / 0.5) = 4000, kept because it is at least
    // the target, then limited by the long side 6000 and by fielLuTope.
    const double Lu = std::min({std::max(std::ceil(target / g), double(target)), std::round(longSide),
                                double(fielLuTope)});
    return int(Lu);
}

std::optional<NormRect> turnFrame(const std::optional<NormRect>& frame, int rotate90) {
    if (!frame) return frame;
    // rotate90 & 3 maps any count, negatives included, to 0 to 3 clockwise turns (-1 gives 3).
    // Example: x 0.1, y 0.2, w 0.3, h 0.4 turned once becomes x 0.4, y 0.1, w 0.4, h 0.3.
    NormRect r{frame->minX(), frame->minY(), frame->width(), frame->height()};
    // One clockwise turn takes the point (x, y) of the unit square to (1 - y, x).
    for (int n = rotate90 & 3; n > 0; --n) r = NormRect{1 - r.y - r.h, r.x, r.h, r.w};
    return r;
}

}  // namespace orv::engine
