#include "output/ExportFinish.h"

#include "adjust/frames/ColorFrames.h"
#include "imaging/codec/Encode.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/resample/Resample.h"
#include "output/ImageWriter.h"
#include "platform/diag.h"
#include "platform/json.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace orv::output {

using imaging::Image;

namespace {

// std::less<> lets find take the string_view directly; a name not listed here is parsed as hex
// instead.
const std::map<std::string, std::string, std::less<>> kNamedFrameColors = {
    {"blanco", "#ffffff"}, {"negro", "#0a0a0a"}, {"vinotinto", "#722f37"}};

// Clamped to 0..1 before rounding, so 0.5 gives 127.5 and then 128, and 1.2 gives 255.
std::string byte8(float v) { return std::to_string(int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f))); }

// One line per colour frame when the diagnostic log is on: what was asked, the
// sizes, and the corner pixel one pixel inside the lower left (8-bit sRGB).
void logColorFrame(std::string_view color, double widthPct, bool rounded, const Image& in, const Image& out) {
    auto& diag = platform::Diag::shared();
    if (!diag.activo() || out.height() < 2 || out.width() < 2) return;
    const float* p = out.pixel(1, out.height() - 2);
    float r = p[0], g = p[1], b = p[2];
    // The pixel is read as sRGB-encoded values on Display P3 primaries: it is linearised, moved to
    // sRGB primaries, and encoded again before byte8.
    r = imaging::srgbToLinear(r); g = imaging::srgbToLinear(g); b = imaging::srgbToLinear(b);
    imaging::linearConversion(imaging::ColorSpace::DisplayP3, imaging::ColorSpace::SRGB).apply(r, g, b);
    diag.log("EXPORT marco \u00ab" + std::string(color) + "\u00bb " + json::decimalText(widthPct) + "% redondo " +
             (rounded ? "true" : "false") + " \u00b7 foto " + std::to_string(in.width()) + "\u00d7" +
             std::to_string(in.height()) + " \u2192 " + std::to_string(out.width()) + "\u00d7" +
             std::to_string(out.height()) + " \u00b7 esquina RGBA [" + byte8(imaging::linearToSrgb(r)) + ", " +
             byte8(imaging::linearToSrgb(g)) + ", " + byte8(imaging::linearToSrgb(b)) + ", " + byte8(p[3]) + "]");
}

}  // namespace

Image applyExportFrame(const Image& img, std::string_view color, double widthPct, bool rounded, double widthVPct) {
    if (img.empty()) return img;
    if (color == "carrete") return adjust::insetMat(img, widthPct, widthVPct, rounded);
    auto named = kNamedFrameColors.find(color);
    auto rgb = adjust::colorHex(named != kNamedFrameColors.end() ? std::string_view(named->second) : color);
    // Text that is neither a listed name nor valid hex leaves the photo unframed and logs nothing.
    if (!rgb) return img;
    Image out = adjust::colorBorder(img, *rgb, widthPct, rounded);
    logColorFrame(color, widthPct, rounded, img, out);
    return out;
}

QualityChoice adjustQualityForSizeLimit(const Image& img, std::string_view colorSpace, int targetKB,
                                        double startQuality, std::string_view copyright) {
    QualityChoice r;
    const double limit = double(targetKB) * 1024.0;
    imaging::EncodeOptions opts;
    opts.format = imaging::EncodeFormat::Jpeg;
    opts.space = exportColorSpace(colorSpace);
    // Converted once; every round only encodes.
    const Image encoded = toOutputSpace(img, opts.space);
    const EmbeddedMetadata embed{std::string(copyright)};
    // low holds the best quality known to fit (0.1 until one does), and high holds the lowest
    // known to miss. If the start quality fits, the gap is 0 and the loop ends after one encoding.
    // If a start of 0.9 misses, the gap of 0.8 halves each round and falls under 0.02 at the
    // seventh encoding.
    double low = 0.1, high = startQuality, q = startQuality;
    for (int round = 0; round < 8; ++round) {
        opts.quality = std::clamp(q, 0.0, 1.0);
        auto bytes = encodeExportFile(encoded, opts, &embed);
        ++r.encodes;
        const double size = bytes ? double(bytes->size()) : 0.0;  // a failed encoding counts as fitting
        if (size > limit) high = q; else low = q;
        if (std::abs(high - low) < 0.02) break;
        q = (low + high) / 2;
    }
    // The result is low, not the last q tried, because that last probe may have missed; 0.1 itself
    // is never encoded here.
    r.quality = low;
    return r;
}

std::optional<SizeLimitMiss> sizeLimitMissed(const std::filesystem::path& written, std::string_view format,
                                             int limitKB) {
    if (limitKB <= 0 || exportFormat(format) != imaging::EncodeFormat::Jpeg) return std::nullopt;
    // The file as it stands, copyright stamp and all: that is what the
    // photographer will send.
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(written, ec);
    // The limit is in KiB: 500 allows 512000 bytes, and a file of exactly that size passes.
    if (ec || bytes <= std::uintmax_t(limitKB) * 1024u) return std::nullopt;
    return SizeLimitMiss{limitKB, bytes};
}

double exportScale(const ResizeOptions& o, int W, int H) {
    const double longSide = std::max(W, H);
    if (W <= 0 || H <= 0) return 1;
    // Edges below 101 become 100. A longEdge of 2000 on a 6000 × 4000 photo gives 2000 / 6000 ≈
    // 0.333.
    if (o.mode == "longedge") return (o.longEdge >= 101 ? o.longEdge : 100) / longSide;
    if (o.mode == "pixels") {
        const double bw = o.width < 101 ? 100 : o.width, bh = o.height < 101 ? 100 : o.height;
        return std::min(bh / H, bw / W);
    }
    if (o.mode == "percent") return std::clamp(o.percent, 1, 100) / 100.0;
    if (o.mode == "cm") {
        const double dpi = o.dpi >= 73 ? o.dpi : 72;
        // 20 cm at 300 dpi asks for 20 · 300 / 2.54 ≈ 2362 pixels on the long side; a dpi below 73
        // counts as 72.
        return o.cm * dpi / 2.54 / longSide;
    }
    return 1;
}

std::optional<Image> resizeForExport(const Image& img, double scale) {
    // A NaN scale fails scale > 0 and an infinite one fails isfinite, so both return the image as
    // it is.
    if (!(scale > 0) || scale == 1 || !std::isfinite(scale) || img.empty()) return img;
    const double w = std::floor(img.width() * scale), h = std::floor(img.height() * scale);
    if (w * h > double(imaging::kMaxPixels)) return std::nullopt;
    // A scale too small to leave one whole pixel keeps the photo: 0.0001 on 4000 × 3000 floors to
    // 0 × 0.
    if (w < 1 || h < 1) return img;
    return imaging::lanczos(img, int(w), int(h));
}

}  // namespace orv::output
