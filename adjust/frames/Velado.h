#pragma once
// Light leaks of the film-stock borders: a burnt-out film end with a glowing
// edge, an orange flare, red blotches or a milky wash, from the start of the
// film canvas into the first part of the picture. Every shape, size, colour
// and count is drawn from canto::azar over the seed, so a frame always gets
// the same leak.
#include "adjust/frames/Canto.h"
#include "adjust/frames/Canvas8.h"
#include "imaging/Image.h"

#include <cstdint>
#include <optional>

namespace orv::adjust::velado {

enum class Forma { quemado = 0, naranja = 1, rojo = 2, lavado = 3 };

Forma forma(canto::Tipo t, std::uint64_t semilla);

// Counts the shape draws (for review and tests): blotches of `rojo`,
// streaks of `naranja` and `quemado`.
int cuenta(Forma f, std::uint64_t semilla);

struct Capas {
    std::optional<frames::Layer> pantalla;  // screen-blended over the frame
    std::optional<frames::Layer> encima;    // laid over it
    // Where the layers' top-left pixel lies on the W x H canvas.
    int x = 0, y = 0;
};

// Layers of the W x H canvas (premultiplied, canvas colour values), cut to
// the stretch of film the leak can reach: beyond it they would be
// transparent. `inicioFoto` and `largoFoto` place the picture along the
// film, in pixels.
Capas capas(canto::Tipo t, int W, int H, bool apaisada, double inicioFoto, double largoFoto, std::uint64_t semilla);

}  // namespace orv::adjust::velado
