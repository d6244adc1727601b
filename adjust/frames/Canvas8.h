#pragma once
// The 8-bit drawing canvases of the film borders: cairo ARGB32 surfaces
// (premultiplied) whose colour components are Display P3 values, like our
// working images. Drawing code works in a y-up frame (origin at the bottom
// left); the surface itself stays y-down.
#include "imaging/Image.h"

#include <cairo.h>

#include <array>
#include <cmath>
#include <memory>

namespace orv::adjust::frames {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, CairoDeleter>;

struct Canvas8 {
    SurfacePtr surface;
    ContextPtr cr;
    int width = 0, height = 0;
    bool ok() const { return cr != nullptr; }
};

// A transparent width x height canvas whose context is already flipped to
// y-up; not ok() when cairo cannot make it.
Canvas8 makeCanvas(int width, int height);

// An sRGB colour as the canvas's Display P3 components.
std::array<double, 3> srgbToCanvas(double r, double g, double b);

// Canvas pixels as our float image (premultiplied components, alpha 0..1).
// Pixels inside `skip`, when given, are left unspecified: the caller covers
// them (a photo laid over the film) and never reads them.
imaging::Image canvasToImage(Canvas8& canvas, imaging::Rect skip = {});

// A blurred canvas layer. From sigma 16 px the blur runs on a copy reduced
// by an integer factor of at most sigma / 8, averaged straight from the
// 8-bit surface, and the layer is read back bilinearly at full size when it
// is composited; below, the imaging blur runs at full size.
// A full-size layer may hold only the part of the canvas its blur can reach
// from a drawn pixel: `pixels` then starts at (x0, y0) of the layer and the
// rest of it is transparent (exactly 0).
struct Layer {
    imaging::Image pixels;  // premultiplied; reduced by `factor`
    int factor = 1;
    int width = 0, height = 0;  // full size
    int x0 = 0, y0 = 0;         // where `pixels` starts (factor 1 only)
};
Layer blurredLayer(Canvas8& canvas, double sigma);
// The layer at full size.
imaging::Image expand(const Layer& layer);

// A true Gaussian (separable kernel to 3.5 sigma, edges clamped), in place.
void gaussianExact(imaging::Image& im, double sigma);

// Gaussian blur of `im` everywhere outside `keep`, matching a blur of the
// whole image there; pixels inside `keep` are left unspecified (the caller
// is about to cover them).
void softenOutside(imaging::Image& im, imaging::Rect keep, double sigma);
// How far inside `keep` softenOutside reads (its strips' margin).
inline int softenReach(double sigma) { return int(std::ceil(4 * sigma)) + 2; }

// dst = s + d − s·d per channel (premultiplied screen over an opaque image),
// the layer's top-left pixel at (x, y) of dst.
void screenOnto(imaging::Image& dst, const Layer& layer, int x, int y);
// dst = s + d·(1 − sa) (premultiplied source-over), placed the same way.
void overOnto(imaging::Image& dst, const Layer& layer, int x, int y);
// screenOnto(screen) then overOnto(over) in one pass over dst, for two
// layers of the same size and place (the same values).
void screenThenOver(imaging::Image& dst, const Layer& screen, const Layer& over, int x, int y);

}  // namespace orv::adjust::frames
