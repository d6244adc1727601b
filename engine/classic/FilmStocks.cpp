#include "engine/classic/ClassicTypes.h"

#include <algorithm>
#include <array>
#include <string>

namespace orv::engine::classic {

namespace {

struct StockRow {
    std::string_view name;
    FilmCharacter character;
};

using TP = ToneProfile;
// Columns: tone profile, warmth, tint shift, saturation boost, shadow warmth,
// highlight warmth, shadow green, highlight magenta, fade, glow, blacks,
// whites, lights, darks, black and white.
const std::array<StockRow, 12> kStocks = {{
    {"portra400", {TP::linear, 200, 0, 0.03, 0, 4, 0, 0, 0, 0, -10, 0, -11, -16, false}},
    {"portra800", {TP::linear, 250, 0, 0.04, 0, 4, 0, 0, -14, 0, -6, 0, 10, 13, false}},
    {"gold200", {TP::linearGamma, 300, 0, 0.05, 4, 0, 0, 0, 0, 0, 0, 0, -3, -13, false}},
    {"ultramax400", {TP::linearGamma, 350, 0, 0.06, 5, 2, 0, 0, 0, 0, -5, 0, -5, -10, false}},
    {"kodacolor", {TP::linearGamma, 320, 0, 0.06, 5, 1, 0, 0, 0, 0, -6, 0, -4, -11, false}},
    {"vision3_250d", {TP::logarithmic, 50, 0, 0.02, 2, 0, 0, 0, 0, 0, 0, 0, 5, -5, false}},
    {"cinestill800t", {TP::logarithmic, -200, 8, 0.04, 0, 0, 0, 3, 0, 0, -5, 0, 5, -5, false}},
    {"frontier", {TP::linear, 100, 0, 0.03, 6, 3, -1, 0, 11, 12, 0, 0, -6, -24, false}},
    {"noritsu", {TP::linearGamma, 50, 0, 0.02, 3, 0, -5, 0, 7, 5, -2, 15, 16, 6, false}},
    {"hp5", {TP::linearGamma, 20, 0, 0, 0, 0, 0, 0, 0, 0, -10, 0, 0, 0, true}},
    {"fomapan200", {TP::linearGamma, 10, 0, 0, 0, 0, 0, 0, 0, 0, -8, 0, -3, -4, true}},
    {"fomapan400", {TP::standard, 10, 0, 0, 0, 0, 0, 0, 0, 0, -12, 4, 0, -6, true}},
}};
const FilmCharacter kDefaultCharacter = {TP::linearGamma, 0, 0, 0.03};

}  // namespace

FilmCharacter filmCharacterForStock(std::string_view stock) {
    std::string lower(stock);
    // ASCII only: the table's names are ASCII, and a locale-aware fold must
    // not make some other name match.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (const auto& row : kStocks)
        if (row.name == lower) return row.character;
    return kDefaultCharacter;
}

}  // namespace orv::engine::classic
