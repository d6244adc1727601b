/*
 * Renders a film-strip border around a photo. filmLayout turns the style, scale, frame number and
 * roll-start flag into a canvas size and a whole-pixel photo position. renderFilmFrame then paints
 * the base colour, sprocket holes and edge markings on an 8-bit cairo canvas, in y-up coordinates.
 * It converts the canvas to float everywhere except where the photo will cover it, optionally
 * softens the border, and lays the photo through a soft rounded window. Last, it composites the
 * fog layers made by velado::capas. Sizes scale with the short side s times U, and every random
 * choice is drawn from the seed of semillaMarco, so the same style and frame number repeat
 * exactly.
 */
#include "adjust/frames/FilmFrame.h"

#include "adjust/frames/Canto.h"
#include "adjust/frames/Canvas8.h"
#include "adjust/frames/Velado.h"
#include "imaging/Parallel.h"
#include "imaging/filters/fast_blur.h"
#include "imaging/filters/rounded_rect.h"
#include "platform/diag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace orv::adjust {

using imaging::Image;

namespace {

// Hole size, pitch and edge distance, all multiplied by q = s · U: with s = 1000 and U = 1 the
// pitch is about 197.9 px.
constexpr double kHoleAlong = 2.794 / 24, kHoleAcross = 1.981 / 24, kPitch = 4.7498 / 24, kEdge = 1.5 / 24,
                 kHoleRadius = 0.51 / 24;

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Capping r at half the width and height keeps the four quarter arcs from crossing; the path
    // starts at the lower right corner in the y-up frame.
    r = std::min({r, w / 2, h / 2});
    constexpr double q = 1.5707963267948966;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -q, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, q);
    cairo_arc(cr, x + r, y + h - r, r, q, 2 * q);
    cairo_arc(cr, x + r, y + r, r, 2 * q, 3 * q);
    cairo_close_path(cr);
}

// One row of holes per film edge, each row one path filled once.
void perforaciones(cairo_t* cr, const FormatoPelicula& f, bool landscape, int cw, int ch, double q, double fase) {
    const double along = kHoleAlong * q, across = kHoleAcross * q, P = kPitch * q, e = kEdge * q,
                 r = kHoleRadius * q;
    if (!(P > 0)) return;
    // Starting one pitch early, shifted by fase · P, leaves no gap at the strip's start: fase 0.5
    // puts the first hole at −P/2, partly off the canvas.
    const double p0 = fase * P - P;
    cairo_set_source_rgba(cr, f.colorAgujero[0], f.colorAgujero[1], f.colorAgujero[2], 1);
    const double limit = landscape ? cw : ch;
    for (int row = 0; row < 2; ++row) {
        cairo_new_path(cr);
        // Stops at the first hole starting at or past the canvas end; the negated test also stops
        // on NaN.
        for (long i = 0;; ++i) {
            const double p = p0 + double(i) * P;
            if (!(p < limit)) break;
            // Row 0 lies e above the lower edge (y-up) and row 1 e below the upper one; portrait
            // swaps the axes.
            if (landscape) roundedRect(cr, p, row == 0 ? e : ch - e - across, along, across, r);
            else roundedRect(cr, row == 0 ? e : cw - e - across, p, across, along, r);
        }
        // One fill per row; holes never overlap because a hole's length is shorter than the pitch.
        cairo_fill(cr);
    }
}

struct Box {
    int x, y, w, h;
};

// The photo at (px, py) (top-left pixels) over the film, its window
// rounded by rc and softened by sigma. Only a band along the window's edge
// needs the mask; the inside is a plain copy.
// How far inside the photo's edge its window's mask reaches below 1: from
// there on the photo is a plain copy.
int windowInset(double rc, double sigma) { return int(std::ceil(rc + 3 * sigma)) + 2; }

// The film's base colour everywhere but `covered` (pixel-aligned, so the
// clip is exact), whose pixels stay as made.
void paintAround(cairo_t* cr, int cw, int ch, imaging::Rect covered) {
    cairo_save(cr);
    // The identity matrix puts `covered` in device pixels, top-left origin, matching the photo's
    // (px, py); restore brings back the y-up matrix, the fill rule and the clip.
    cairo_identity_matrix(cr);
    if (covered.w > 0 && covered.h > 0) {
        // With even-odd filling, the canvas rectangle plus the covered rectangle clip to the ring
        // outside `covered`; an empty `covered` paints the whole canvas.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_rectangle(cr, 0, 0, cw, ch);
        cairo_rectangle(cr, covered.x, covered.y, covered.w, covered.h);
        cairo_clip(cr);
    }
    cairo_paint(cr);
    cairo_restore(cr);
}

void placeWithWindow(Image& canvas, const Image& photo, int px, int py, double rc, double sigma) {
    const int W = photo.width(), H = photo.height();
    // Reach of the mask blur beyond the photo's rectangle, so the blurred mask is right near the
    // edges of each box.
    const int pad = int(std::ceil(3 * sigma)) + 1;
    const int k = windowInset(rc, sigma);
    // Each box gets its own mask with the photo's rectangle in box coordinates; pixels are written
    // only where box, photo and canvas overlap, so the pad only supplies blur context.
    auto blendBox = [&](Box b) {
        if (b.w <= 0 || b.h <= 0) return;
        auto mask = imaging::filters::roundedRectMask(b.w, b.h, {double(px - b.x), double(py - b.y), double(W), double(H)},
                                                      rc);
        imaging::filters::gaussianBlurInterleaved(mask.data(), b.w, b.h, 1, float(sigma));
        const int y0 = std::max({b.y, py, 0}), y1 = std::min({b.y + b.h, py + H, canvas.height()});
        const int x0 = std::max({b.x, px, 0}), x1 = std::min({b.x + b.w, px + W, canvas.width()});
        imaging::forEachRowBand(y1 - y0, [&](int r0, int r1) {
            for (int y = y0 + r0; y < y0 + r1; ++y) {
                float* d = canvas.pixel(0, y);
                const float* s = photo.pixel(0, y - py);
                const float* m = mask.data() + std::size_t(y - b.y) * std::size_t(b.w);
                for (int x = x0; x < x1; ++x) {
                    const float t = m[x - b.x];
                    // Inside the window the photo is copied exactly (the
                    // blurred mask's 1 may be a rounding short of it).
                    if (t >= 0.9995f) {
                        for (int c = 0; c < 4; ++c) d[4 * x + c] = s[4 * (x - px) + c];
                        continue;
                    }
                    for (int c = 0; c < 4; ++c) {
                        float& bg = d[4 * x + c];
                        // Linear blend of the film pixel toward the photo pixel by the mask value
                        // t.
                        bg += t * (s[4 * (x - px) + c] - bg);
                    }
                }
            }
        });
    };
    // The core lies k pixels inside every photo edge, where the mask is 1 and a copy suffices.
    int innerX0 = px + k, innerX1 = px + W - k, innerY0 = py + k, innerY1 = py + H - k;
    // A photo too small for a core is blended as one box.
    if (innerX1 <= innerX0 || innerY1 <= innerY0) {
        blendBox({px - pad, py - pad, W + 2 * pad, H + 2 * pad});
        return;
    }
    // Top and bottom strips span the full width with pad; the left and right strips fill the rows
    // between them, so the four boxes and the core cover the photo once.
    blendBox({px - pad, py - pad, W + 2 * pad, k + pad});
    blendBox({px - pad, innerY1, W + 2 * pad, k + pad});
    blendBox({px - pad, innerY0, k + pad, innerY1 - innerY0});
    blendBox({innerX1, innerY0, k + pad, innerY1 - innerY0});
    const std::size_t bytes = std::size_t(innerX1 - innerX0) * 4 * sizeof(float);
    imaging::forEachRowBand(innerY1 - innerY0, [&](int r0, int r1) {
        for (int y = innerY0 + r0; y < innerY0 + r1; ++y)
            std::memcpy(canvas.pixel(innerX0, y), photo.pixel(innerX0 - px, y - py), bytes);
    });
}

// Used when the corner radius is under half a pixel: no window mask at all.
void copyPhoto(Image& canvas, const Image& photo, int px, int py) {
    const std::size_t bytes = std::size_t(photo.width()) * 4 * sizeof(float);
    imaging::forEachRowBand(photo.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::memcpy(canvas.pixel(px, py + y), photo.row(y), bytes);
    });
}

}  // namespace

// Styles 5–8 and 10–12; any other style has no film format. Styles 10–12 are the ones canto::tipo
// maps to film types, and styles 10 and 11 take the dark hole colour.
std::optional<FormatoPelicula> formatoPelicula(long long style) {
    constexpr std::array<double, 3> hole{0.949, 0.937, 0.91}, dark{0.012, 0.012, 0.012};
    switch (style) {
        case 5: return FormatoPelicula{0.05, 0.052, 0.03, false, {0.017, 0.016, 0.015}, 0, hole};
        case 6: return FormatoPelicula{0.055, 0.229, 0.03, true, {0.017, 0.016, 0.015}, 0, hole};
        case 7: return FormatoPelicula{0.049, 0.049, 0, false, {0.015, 0.014, 0.014}, 0, hole};
        case 8: return FormatoPelicula{0.057, 0.057, 0.012, false, {0.972, 0.964, 0.945}, 0.24, hole};
        case 10: return FormatoPelicula{0.055, 0.229, 0.03, true, {0.044, 0.037, 0.034}, 0, dark};
        case 11: return FormatoPelicula{0.055, 0.229, 0.03, true, {0.038, 0.038, 0.038}, 0, dark};
        case 12: return FormatoPelicula{0.055, 0.229, 0.03, true, {0.012, 0.011, 0.012}, 0, hole};
        default: return std::nullopt;
    }
}

// Wrapping unsigned arithmetic, with negative frame numbers taken as 0: style 10 and frame 3 give
// 1047290 + 23757 = 1071047.
std::uint64_t semillaMarco(long long style, long long numero) {
    return std::uint64_t(style) * 104729ull + std::uint64_t(std::max<long long>(numero, 0)) * 7919ull;
}

// Below 20 the scale is max(pct, 0.4) / 3, so 6 gives 2; from 20 it stays 20 / 3. NaN fails both
// tests.
double escalaDeAncho(double widthPct) {
    if (widthPct < 20) return std::max(widthPct, 0.4) / 3;
    if (widthPct >= 20) return 20.0 / 3;
    return 1.0;  // NaN: the default width
}

std::optional<FilmLayout> filmLayout(int W, int H, long long style, double escala, long long numero, bool inicio) {
    const auto fmt = formatoPelicula(style);
    if (!fmt || W <= 0 || H <= 0) return std::nullopt;
    FilmLayout l;
    l.landscape = W >= H;
    l.s = l.landscape ? H : W;
    l.L = l.landscape ? W : H;
    // The scale is clamped to [0.25, 3], with NaN taken as 1.
    l.U = escala >= 3 ? 3.0 : std::max(std::isnan(escala) ? 1.0 : escala, 0.25);
    l.seed = semillaMarco(style, numero);
    const auto t = canto::tipo(style);
    // Only at a roll's start and for a film type: a leader of 18 % to under 46 % of the long side,
    // placed before the photo.
    const double leader = inicio && t ? l.L * (canto::azar(l.seed, 1) * 0.28 + 0.18) : 0;
    const double bL = fmt->bandaLarga * l.s * l.U, bC = fmt->bandaCorta * l.s * l.U,
                 bX = fmt->bandaExtraAbajo * l.s * l.U;
    // The long band runs across the film's ends and the short band along its edges; leader and
    // extra bottom band go to the left in landscape and to the bottom in portrait.
    if (l.landscape) l.left = bL + leader, l.right = bL, l.bottom = bC + bX, l.top = bC;
    else l.left = l.right = bC, l.bottom = bL + leader + bX, l.top = bL;
    l.cw = std::lround(l.left + W + l.right);
    l.ch = std::lround(l.bottom + H + l.top);
    // A layout that does not fit is still returned, with fits false, so the caller can report the
    // sizes.
    if (l.cw < 9 || l.ch < 9 || l.cw > 29999 || l.ch > 29999 || l.cw * l.ch > imaging::kMaxPixels) {
        l.fits = false;
        return l;
    }
    // Whole pixels: a fractional shift would resample, and soften, the photo.
    l.px = int(std::lround(l.left));
    // py is the top-left pixel row, y-down: ch = 1200, bottom 100.4 → 100 and H = 1000 give py =
    // 100.
    l.py = int(l.ch - std::lround(l.bottom) - H);
    return l;
}

Image renderFilmFrame(const Image& image, long long style, double escala, long long numero, bool inicio,
                      double velado, bool conNombre) {
    const auto fmt = formatoPelicula(style);
    if (!fmt || image.empty()) return image;
    const int W = image.width(), H = image.height();
    const auto layout = filmLayout(W, H, style, escala, numero, inicio);
    if (!layout) return image;
    const bool landscape = layout->landscape;
    const double s = layout->s, L = layout->L, U = layout->U;
    const std::uint64_t seed = layout->seed;
    const auto t = canto::tipo(style);
    const double left = layout->left, bottom = layout->bottom;
    const long cw = layout->cw, ch = layout->ch;
    if (cw < 9 || ch < 9 || cw > 29999 || ch > 29999) return image;
    if (!layout->fits) {
        platform::Diag::shared().log("film border refused: canvas " + std::to_string(cw) + " x " + std::to_string(ch) +
                                     " is above the pixel limit");
        return image;
    }
    const int px = layout->px, py = layout->py;
    const double rc = fmt->radioEsquina * s * U;
    // At least 0.6 px of window blur; the border softening is only for film types (s = 3000 and U
    // = 1 give 0.75).
    const double windowSigma = std::max(0.0015 * s * U, 0.6);
    const double softSigma = t ? 0.00025 * s * U : 0;
    // Margin around the photo covering the corner radius and the reach of both blurs.
    const int softMargin = int(std::ceil(rc + 3 * windowSigma + 3 * softSigma)) + 3;
    // The part of the canvas the photo covers and nothing reads before: the
    // film is neither painted nor converted there.
    int hidden = rc < 0.5 ? 0 : windowInset(rc, windowSigma);
    // softenOutside reads softenReach pixels inside its keep rectangle, so the hidden part must
    // stay beyond that for those pixels to be converted.
    if (softSigma >= 0.2) hidden = std::max(hidden, softMargin + frames::softenReach(softSigma));
    // A non-positive width or height covers nothing, and the whole canvas is painted and
    // converted.
    const imaging::Rect covered{px + hidden, py + hidden, W - 2 * hidden, H - 2 * hidden};

    frames::Canvas8 film = frames::makeCanvas(int(cw), int(ch));
    if (!film.ok()) return image;
    cairo_t* cr = film.cr.get();
    cairo_set_source_rgba(cr, fmt->colorBase[0], fmt->colorBase[1], fmt->colorBase[2], 1);
    paintAround(cr, int(cw), int(ch), covered);
    if (fmt->perforaciones)
        perforaciones(cr, *fmt, landscape, int(cw), int(ch), s * U, t ? canto::azar(seed, 2) : 0.5);
    if (t) {
        // One hundredth of s · U is the unit of the markings.
        const double u = U * s / 100;
        cairo_save(cr);
        if (landscape) {
            canto::dibuja(cr, u, left, W, double(ch), *t, numero, conNombre);
        } else {
            // After this translation and the quarter turn, canto::dibuja's x runs up the canvas
            // and its y across it, with the film's lower edge on the canvas's right side, so cw is
            // the film's height.
            cairo_translate(cr, double(cw), 0);
            cairo_rotate(cr, 1.5707963267948966);
            canto::dibuja(cr, u, bottom, H, double(cw), *t, numero, conNombre);
        }
        cairo_restore(cr);
    }
    Image out = frames::canvasToImage(film, covered);
    // Releases the cairo surface before the float work.
    film = {};

    if (softSigma >= 0.2) {
        // The photo covers the film inside its window: only the border and a
        // margin where the window's soft edge shows need softening.
        frames::softenOutside(out, {px + softMargin, py + softMargin, W - 2 * softMargin, H - 2 * softMargin},
                              softSigma);
    }
    if (rc < 0.5) copyPhoto(out, image, px, py);
    else placeWithWindow(out, image, px, py, rc, windowSigma);

    // From 0.5 up, velado rounds to an integer k ≥ 1; the finite and range checks keep the cast to
    // long long defined.
    if (t && velado >= 0.5) {
        const double kr = std::round(velado);
        if (std::isfinite(kr) && kr < 9.2e18) {
            const auto k = std::uint64_t(static_cast<long long>(kr));
            // Each k shifts the seed by k · 7777, so different fog values give different layers
            // while the same k repeats.
            const auto capas = velado::capas(*t, int(cw), int(ch), landscape, landscape ? left : bottom, L,
                                             seed + k * 7777ull);
            // When both layers exist they are composited in one pass; otherwise whichever exists
            // is laid.
            if (capas.pantalla && capas.encima) {
                frames::screenThenOver(out, *capas.pantalla, *capas.encima, capas.x, capas.y);
            } else {
                if (capas.pantalla) frames::screenOnto(out, *capas.pantalla, capas.x, capas.y);
                if (capas.encima) frames::overOnto(out, *capas.encima, capas.x, capas.y);
            }
        }
    }
    // The new canvas is larger than the input, so its extents are reset.
    out.extentX = 0;
    out.extentY = 0;
    return out;
}

}  // namespace orv::adjust
