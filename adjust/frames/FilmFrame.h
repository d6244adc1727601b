#pragma once
// Film-format borders: the photo inside a strip of film base with bands of
// fixed proportions, rounded window corners, sprocket holes and, for the
// three film stocks, printed edge markings, a leader at the start of the roll
// and a light leak. Deterministic: the same photo and settings give the same
// pixels.
#include "imaging/Image.h"

#include <array>
#include <cstdint>
#include <optional>

namespace orv::adjust {

struct FormatoPelicula {
    double bandaLarga, bandaCorta, radioEsquina;
    bool perforaciones;
    std::array<double, 3> colorBase;  // canvas (Display P3) components
    double bandaExtraAbajo;
    std::array<double, 3> colorAgujero{0.949, 0.937, 0.91};
};

// Styles 5–8 and 10–12; none for any other.
std::optional<FormatoPelicula> formatoPelicula(long long style);

// The seed of a frame's random draws (wrapping 64-bit arithmetic).
std::uint64_t semillaMarco(long long style, long long numero);

// The scale of the bands from the frame width in percent.
double escalaDeAncho(double widthPct);

// Where a film border puts a W × H photo: the bands on each side, the
// canvas (cw × ch) and the photo's whole-pixel corner (px, py) in it.
// `fits` is false when the canvas would be refused (the photo is then left
// as it is). None when the style has no film format.
struct FilmLayout {
    bool landscape = true;
    double s = 0, L = 0, U = 1;
    std::uint64_t seed = 0;
    double left = 0, right = 0, bottom = 0, top = 0;
    long cw = 0, ch = 0;
    int px = 0, py = 0;
    bool fits = true;
};
std::optional<FilmLayout> filmLayout(int W, int H, long long style, double escala, long long numero, bool inicio);

// Returns the image unchanged when the style has no format or the canvas
// would be outside 9..29999 pixels a side or above imaging::kMaxPixels.
imaging::Image renderFilmFrame(const imaging::Image& image, long long style, double escala, long long numero,
                               bool inicio, double velado, bool conNombre);

}  // namespace orv::adjust
