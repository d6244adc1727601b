#pragma once
// The film edge: the markings printed along a developed strip (stock or
// product name, batch number, DX bars, frame number with its half-frame
// number and arrow, "SAFETY FILM ••") in three layouts, and the
// deterministic random value every film-border choice is drawn from.
#include <cairo.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::adjust::canto {

enum class Tipo { color = 0, bn = 1, diapositiva = 2 };

// 10, 11, 12 → colour negative, black-and-white, slide; others none.
std::optional<Tipo> tipo(long long style);
std::string producto(Tipo t);
inline constexpr std::string_view nombreORV = "ORVANE";

// The ink of a film type as canvas (Display P3) components: orange for
// colour negative, white otherwise. Made once, thread-safe.
const std::array<double, 3>& tinta(Tipo t);

// A real in [0, 1) with six decimals from two integers (wrapping arithmetic
// and the 64-bit MurmurHash3 finaliser): the same arguments, the same value.
double azar(std::uint64_t a, std::uint64_t b);

// FNV-1a over the text's UTF-16 code units, low 12 bits.
int dxCodigo(std::string_view utf8);

struct DxGrupos {
    std::vector<int> prod;  // 15 bits
    std::vector<int> fot;   // 8 bits
};
DxGrupos dxGrupos(int codigo, long long idx);

struct RectU {
    double x, y, w, h;
    bool operator==(const RectU&) const = default;
};
// One bar per bit, in units, y measured down from the upper film edge.
std::vector<RectU> dxPinta(const std::vector<int>& bits, double x0, double yB, double hB);

// Four digits of the product's DX code, blank-separated.
std::string lote(Tipo t);

// One line of text with its baseline at `base` in a y-up context; alignment
// 0 left, 1 centred, 2 right. Nothing below size 0.5 or for empty text.
void rotulo(cairo_t* cr, std::string_view text, double x, double base, double tam,
            const std::array<double, 4>& rgba, double kern, int alineado);

// The markings of one picture window: x along the film (window from x0, w
// long), y across it from 0 (lower edge) to alto (upper edge).
void dibuja(cairo_t* cr, double u, double x0, double w, double alto, Tipo t, long long numero, bool conNombre);

}  // namespace orv::adjust::canto
