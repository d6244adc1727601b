#pragma once
// Film-base reference: the transmission of clear film, and whether a
// light table brighter than the film itself is in view (then the reference
// is read from the pixels below it).
#include <array>
#include <optional>

#include "imaging/Image.h"

namespace orv::engine {

struct FilmBaseReference {
    std::array<float, 3> ref{0, 0, 0};
    bool mesa = false;  // a light table was found and separated
};

// Per-channel 99.5th percentile of every 16th pixel (in row order, ignoring
// rows); with a green limit only pixels whose green is below it count.
std::array<float, 3> p995(const imaging::Image& px, std::optional<float> greenLimit = std::nullopt);

FilmBaseReference referenciaBorde(const imaging::Image& px, bool separarMesa);

}  // namespace orv::engine
