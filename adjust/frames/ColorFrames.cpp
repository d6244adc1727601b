/*
 * Makes the two frames that need no film artwork from a float RGBA image. Every colour first
 * passes through workingColor, because fills are made in encoded Display P3 while people give
 * colours in sRGB. A width percentage becomes pixels through frameWidthFraction, times the long
 * side, rounded by roundHalfAway. colorBorder grows the canvas, either in one pass through
 * framedCopy or, with rounded corners, by blending a bordered copy of the photo over a plain
 * canvas through a rounded-rectangle mask. insetMat keeps the size and blends the photo over the
 * mat colour through a blurred window mask.
 */
#include "adjust/frames/ColorFrames.h"

#include "imaging/Parallel.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/filters/fast_blur.h"
#include "imaging/filters/rounded_rect.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace orv::adjust {

using imaging::Image;

namespace {

// Colours are given in sRGB; the working values are encoded Display P3.
std::array<float, 4> workingColor(const FrameColor& c) {
    // Decoded to linear light, converted between primaries, then re-encoded with the same sRGB
    // transfer curve that Display P3 uses; alpha is 1, so the border is opaque.
    float r = imaging::srgbToLinear(float(c.r)), g = imaging::srgbToLinear(float(c.g)), b = imaging::srgbToLinear(float(c.b));
    imaging::linearConversion(imaging::ColorSpace::SRGB, imaging::ColorSpace::DisplayP3).apply(r, g, b);
    return {imaging::linearToSrgb(r), imaging::linearToSrgb(g), imaging::linearToSrgb(b), 1.0f};
}

Image solid(int w, int h, const std::array<float, 4>& c) { return Image::filled(w, h, c[0], c[1], c[2], c[3]); }

void copyInto(Image& dst, const Image& src, int ox, int oy) {
    imaging::forEachRowBand(src.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(dst.pixel(ox, oy + y), src.row(y), std::size_t(src.width()) * 4 * sizeof(float));
    });
}

// The photo inside a border of `b` pixels in one parallel pass: each canvas
// pixel is written once.
Image framedCopy(const Image& img, int b, const std::array<float, 4>& c) {
    // For example a 4000 × 3000 photo with b = 100 gives a 4200 × 3200 canvas.
    const int W = img.width(), H = img.height(), cw = W + 2 * b, ch = H + 2 * b;
    Image out(cw, ch);
    auto fill = [&](float* p, int n) {
        for (int i = 0; i < n; ++i, p += 4) p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = c[3];
    };
    imaging::forEachRowBand(ch, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = out.row(y);
            // Rows of the top and bottom bands are all border; every other row is border, photo
            // row y − b, border.
            if (y < b || y >= b + H) {
                fill(row, cw);
                continue;
            }
            fill(row, b);
            std::memcpy(row + 4 * std::size_t(b), img.row(y - b), std::size_t(W) * 4 * sizeof(float));
            fill(row + 4 * std::size_t(b + W), b);
        }
    });
    return out;
}

}  // namespace

std::optional<FrameColor> colorHex(std::string_view text) {
    // Only blanks and tabs are trimmed; newlines or other whitespace make the text fail the length
    // or digit checks.
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    std::string_view t = text.substr(a, b - a);
    if (!t.empty() && t[0] == '#') t.remove_prefix(1);
    if (t.size() != 6) return std::nullopt;
    unsigned v = 0;
    for (char ch : t) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
        // isxdigit has already passed, so tolower maps 'A'..'F' onto 10..15 like 'a'..'f';
        // "#1A2b3C" gives v = 0x1A2B3C and r = 26 / 255.
        v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10);
    }
    return FrameColor{double((v >> 16) & 255) / 255.0, double((v >> 8) & 255) / 255.0, double(v & 255) / 255.0};
}

double frameWidthFraction(double pct) {
    // Written as a negated comparison so NaN falls here as well as values below 0.1.
    if (!(pct >= 0.1)) return 0.001;
    return std::min(pct, 30.0) / 100.0;
}

// std::lround rounds halves away from zero: 2.5 gives 3, −2.5 gives −3.
long roundHalfAway(double v) { return std::lround(v); }

std::optional<long> colorBorderWidth(int W, int H, double widthPct) {
    // For example 4000 × 3000 at 5 % gives 0.05 · 4000 = 200 pixels per side; b is long, so the
    // size check is done in long arithmetic.
    const long b = roundHalfAway(frameWidthFraction(widthPct) * std::max(W, H));
    if ((W + 2 * b) * (H + 2 * b) > imaging::kMaxPixels) return std::nullopt;
    return b;
}

Image colorBorder(const Image& img, const FrameColor& color, double widthPct, bool rounded) {
    if (img.empty()) return img;
    const int W = img.width(), H = img.height();
    const auto border = colorBorderWidth(W, H, widthPct);
    if (!border) return img;
    const long b = *border, cw = W + 2 * b, ch = H + 2 * b;
    if (!rounded) return framedCopy(img, int(b), workingColor(color));
    // The canvas holds only the border colour and `placed` the same with the photo at (b, b);
    // blending them through the mask cuts the photo's corners, e.g. a radius of 105 px for a
    // 3000-pixel short side.
    Image canvas = solid(int(cw), int(ch), workingColor(color));
    Image placed = canvas.clone();
    copyInto(placed, img, int(b), int(b));
    auto mask = imaging::filters::roundedRectMask(int(cw), int(ch), {double(b), double(b), double(W), double(H)},
                                                  0.035 * std::min(W, H));
    imaging::filters::blendWithMask(canvas, placed, mask);
    return canvas;
}

Image insetMat(const Image& img, double widthPct, double widthVPct, bool rounded) {
    if (img.empty()) return img;
    const int W = img.width(), H = img.height(), M = std::max(W, H);
    const double f = frameWidthFraction(widthPct);
    const double fv = widthVPct > 0 ? frameWidthFraction(widthVPct) : f;
    // The inset is round(f · long side), capped so the window keeps at least max(10 %, 8 px) of
    // that side: W = 1000, f = 0.3 gives min(450, 300) = 300. The vertical inset also uses the
    // long side.
    const long ix = std::min<long>(long(std::floor((W - std::max(0.1 * W, 8.0)) / 2)), roundHalfAway(f * M));
    const long iy = std::min<long>(long(std::floor((H - std::max(0.1 * H, 8.0)) / 2)), roundHalfAway(fv * M));
    const double ww = W - 2.0 * ix, wh = H - 2.0 * iy;
    if (ww <= 8 || wh <= 8) return img;
    auto mask = imaging::filters::roundedRectMask(W, H, {double(ix), double(iy), ww, wh},
                                                  (rounded ? 0.045 : 0.012) * std::min(W, H));
    // The blur scales with the inset: ix = 300 gives a sigma of 18 px; small insets keep at least
    // 0.8.
    imaging::filters::gaussianBlurInterleaved(mask.data(), W, H, 1, float(std::max(0.06 * double(ix), 0.8)));
    Image out = solid(W, H, workingColor(kMatColor));
    imaging::filters::blendWithMask(out, img, mask);
    // The output has the input's size, so its extents are carried over.
    out.extentX = img.extentX;
    out.extentY = img.extentY;
    return out;
}

}  // namespace orv::adjust
