#pragma once
// Film-edge measurement: for each side of a converted scan, how far in the
// photo begins and whether a coloured stripe (the line a film edge leaves
// between rebate and frame) lies just outside it. The frame detection uses it
// to refine the sides it found on its coarser analysis.
//
// Profiles of one side are indexed by a line's distance from that side (line
// 0 is the outermost row or column): mean luma m (0..1), luma variance v and
// mean blue excess b = B - (R + G) / 2 (0..255). n is the picture's size
// across the side in pixels; the profiles hold its first n / 3 lines.
#include <array>
#include <optional>
#include <span>

#include "engine/frames/Bitmap8.h"
#include "imaging/Image.h"

namespace orv::engine::frames {

struct Raya {
    double pico = 0;    // strongest line of the stripe, fraction of n
    double fin = 0;     // first line after it, fraction of n
    double fuerza = 0;  // how much bluer than the dark band, 0..255
};

struct CantoMedido {
    double foto = 0;  // distance of the photo's edge from the side, fraction of n
    std::optional<Raya> raya;
    bool rayaJuntoAFoto = false;
};

// Sides in the order every answer uses.
enum Side { kTop = 0, kBottom = 1, kLeft = 2, kRight = 3 };
using Cantos = std::array<std::optional<CantoMedido>, 4>;

inline constexpr double kCantosLongSide = 1600;

// Median of a slice: the mean of the two middle values for an even count,
// 0 for an empty slice.
double mediana(std::span<const double> values);

// The step into the photo: the first i in [max(start, 6), end) where lines
// i, i + 1 and i + 2 are all brighter or busier than the six lines before i.
std::optional<int> escalon(int start, int end, std::span<const double> m, std::span<const double> v);

// The measurement of one side from its profiles; none when the side shows no
// bright rebate followed by a dark band and a photo edge close enough.
std::optional<CantoMedido> cantoDeLado(std::span<const double> m, std::span<const double> v,
                                       std::span<const double> b, int n);

// Top, bottom, left, right of a bitmap; all absent under 101 pixels a side
// or fewer than 24 bits a pixel.
Cantos medirCantos(const Bitmap8& bm);
// The same of a converted picture reduced to at most 1600 pixels.
Cantos medirCantos(const imaging::Image& picture);

}  // namespace orv::engine::frames
