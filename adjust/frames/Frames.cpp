// The frame step: colour borders, the inset mat and the film-format borders.
#include "adjust/StepOperations.h"
#include "adjust/frames/ColorFrames.h"
#include "adjust/frames/FilmFrame.h"

#include <cmath>

namespace orv::adjust {

namespace {

constexpr FrameColor kWhite{1, 1, 1}, kNearBlack{10 / 255.0, 10 / 255.0, 10 / 255.0},
    kWine{114 / 255.0, 47 / 255.0, 55 / 255.0};

}  // namespace

// Film formats are tested first, then style 4's mat. An explicit colour, with non-finite
// components zeroed, overrides the presets of styles 1–3. Any other style without a colour returns
// the image as it is.
Image renderFrame(const Image& image, const FrameArgs& a) {
    if (image.empty()) return image;
    if (formatoPelicula(a.style))
        return renderFilmFrame(image, a.style, escalaDeAncho(a.widthPct), a.numero, a.inicio, a.velado, a.conNombre);
    if (a.style == 4) return insetMat(image, a.widthPct, a.widthVPct, a.rounded);
    std::optional<FrameColor> color = a.color;
    if (color) {
        // A component that is not a number paints black rather than NaN.
        for (double* c : {&color->r, &color->g, &color->b})
            if (!std::isfinite(*c)) *c = 0;
    }
    if (!color) {
        if (a.style == 1) color = kWhite;
        else if (a.style == 2) color = kNearBlack;
        else if (a.style == 3) color = kWine;
        else return image;
    }
    Image out = colorBorder(image, *color, a.widthPct, a.rounded);
    // Extents are zeroed only on a new pixel buffer; when colorBorder handed back the same pixels
    // they are kept.
    if (!out.sharesPixelsWith(image)) out.extentX = out.extentY = 0;
    return out;
}

// Follows renderFrame's choice of branch to give where the photo's top-left lands, its size kept.
// There is none for a non-positive size, a refused film canvas, or a style with no colour.
std::optional<imaging::Rect> frameWindow(const FrameArgs& a, int W, int H) {
    if (W <= 0 || H <= 0) return std::nullopt;
    const imaging::Rect unmoved{0, 0, W, H};
    if (formatoPelicula(a.style)) {
        const auto l = filmLayout(W, H, a.style, escalaDeAncho(a.widthPct), a.numero, a.inicio);
        if (!l || !l->fits) return std::nullopt;
        return imaging::Rect{l->px, l->py, W, H};
    }
    if (a.style == 4) return unmoved;  // the mat lies over the photo's own edges
    if (!a.color && (a.style < 1 || a.style > 3)) return std::nullopt;
    const auto b = colorBorderWidth(W, H, a.widthPct);
    if (!b) return std::nullopt;
    // The border is as wide on every side, truncated to whole pixels.
    return imaging::Rect{int(*b), int(*b), W, H};
}

}  // namespace orv::adjust
