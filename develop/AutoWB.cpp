/*
 * Measures the grey-world colour of a negative's centre, turns the white-balance estimate into a
 * damped setting and writes it into the photo's edits. autoWhiteBalance runs the steps in order:
 * render via negativeToolPicture, inset crop, 64 by 64 Lanczos sample, measure, black-and-white
 * skip, estimate, merge and save.
 */
#include "develop/AutoWB.h"

#include <algorithm>
#include <cmath>

#include "develop/AutoTools.h"
#include "develop/Bitmap.h"
#include "imaging/resample/Resample.h"
#include "library/Catalog.h"

namespace orv::develop {

namespace {

constexpr double kInset = 0.2;
constexpr double kColourless = 0.025;
constexpr double kStrength = 0.7;

}  // namespace

std::optional<WbMeasure> measureWbSample(std::span<const std::uint8_t> rgba) {
    WbMeasure m;
    double r = 0, g = 0, b = 0, s = 0;
    // Trailing bytes that do not make a whole RGBA pixel are ignored, and alpha is never read.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const double R = rgba[i] / 255.0, G = rgba[i + 1] / 255.0, B = rgba[i + 2] / 255.0;
        r += R;
        g += G;
        b += B;
        s += std::max({std::abs(R - G), std::abs(G - B), std::abs(R - B)});
        ++m.pixels;
    }
    if (m.pixels == 0) return std::nullopt;
    const double n = double(m.pixels);
    m.r = r / n;
    m.g = g / n;
    m.b = b / n;
    m.spread = s / n;
    return m;
}

AutoWbSetting autoWbSetting(const WbEstimate& e) {
    AutoWbSetting s;
    // A raw tint of 100 or above gives 70 directly, and -150 is held to -100 and gives -70. A
    // temperature of 5000 gives (5000 - 6500) * 0.7 + 6500 = 5450.
    s.tint = e.rawTint >= 100 ? 70 : long(std::round(std::max(e.rawTint, -100.0) * kStrength));
    s.temperature = long(std::round((e.temperature - 6500) * kStrength + 6500));
    return s;
}

void mergeAutoWb(boost::json::object& edits, const AutoWbSetting& s) {
    // Values close to neutral are removed rather than written: 6520 K and a tint of ±1 drop their
    // keys.
    if (std::abs(s.temperature - 6500) > 25) edits["temperature"] = s.temperature;
    else edits.erase("temperature");
    if (std::abs(s.tint) > 1) edits["tint"] = s.tint;
    else edits.erase("tint");
}

std::string autoWhiteBalance(engine::ImageProcessor& engine, library::Catalog& catalog, std::string_view photoId) {
    std::string errorReply;
    const auto picture = negativeToolPicture(engine, catalog.store(), photoId, errorReply);
    if (!picture) return errorReply;

    const int W = picture->width(), H = picture->height();
    // A 1000 by 800 picture gives x0 = 200, y0 = 160 and a 600 by 480 centre.
    const int x0 = int(std::lround(W * kInset)), y0 = int(std::lround(H * kInset));
    const int w = W - 2 * x0, h = H - 2 * y0;
    if (w <= 0 || h <= 0) return R"({"error":"sample_failed"})";
    const imaging::Image centre = picture->view({x0, y0, w, h});
    const auto bm = makeBitmapUnlocked(imaging::lanczos(centre, kAutoWbSample, kAutoWbSample), nullptr);
    if (!bm) return R"({"error":"sample_failed"})";
    const auto m = measureWbSample(bm->bytes);
    if (!m) return R"({"error":"empty"})";
    // A mean largest channel difference below 0.025 reads as colourless, and nothing is written.
    if (m->spread < kColourless) return R"({"skipped":true,"reason":"bw"})";

    const AutoWbSetting s = autoWbSetting(estimateWhiteBalance(m->r, m->g, m->b));
    mergeEdits(catalog.store(), photoId, [&](boost::json::object& edits) { mergeAutoWb(edits, s); });
    catalog.saveCatalogToDisk();
    return "{\"applied\":true,\"temperature\":" + std::to_string(s.temperature) + ",\"tint\":" +
           std::to_string(s.tint) + "}";
}

}  // namespace orv::develop
