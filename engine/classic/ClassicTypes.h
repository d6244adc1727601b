#pragma once
// engine/classic — the classic per-stock inversion: channel analysis of a
// negative, the film-character table, the measured chain of colour steps that
// turns a negative into a positive, and the entry `invertNegative` that the
// previews, thumbnails, bakes and exports call for stocks the density engine
// does not take. Uses imaging/ (image type, filters); knows nothing of the
// catalog or the page.
#include <optional>
#include <string_view>

#include "engine/records.h"

namespace orv::engine::classic {

using engine::ChannelAnalysis;
using engine::FilmCharacter;
using engine::NormRect;
using engine::ToneProfile;

// Integer pixel bounds: x0, y0 inclusive, x1, y1 exclusive.
struct PixelBounds {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool operator==(const PixelBounds&) const = default;
};

// The analysis used whenever nothing can be measured.
inline ChannelAnalysis defaultChannelAnalysis() {
    return {0.85, 0.55, 0.35, 0.05, 0.05, 0.05, 0.45, 0.3, 0.2, false, std::nullopt};
}

// The character of a stock: the name lower-cased and compared whole with the
// table; any other name gets the default row.
FilmCharacter filmCharacterForStock(std::string_view stock);

}  // namespace orv::engine::classic
