#pragma once
// engine/classic — the classic per-stock inversion: channel analysis of a
// negative, the film-character table, the measured chain of colour steps that
// turns a negative into a positive, and the entry `invertNegative` that the
// previews, thumbnails, bakes and exports call for stocks the density engine
// does not take. Uses imaging/ (image type, filters); knows nothing of the
// catalog or the page.
#include <optional>
#include <string_view>

namespace orv::engine::classic {

// A rectangle normalised to a bitmap: x, y, width, height in 0..1, origin at
// the top left. Rectangles measured on one bitmap apply to any other bitmap
// of the same picture.
struct NormRect {
    double x = 0, y = 0, w = 0, h = 0;
    double minX() const { return w < 0 ? x + w : x; }
    double minY() const { return h < 0 ? y + h : y; }
    double width() const { return w < 0 ? -w : w; }
    double height() const { return h < 0 ? -h : h; }
    bool operator==(const NormRect&) const = default;
};

// Integer pixel bounds: x0, y0 inclusive, x1, y1 exclusive.
struct PixelBounds {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool operator==(const PixelBounds&) const = default;
};

// Per-channel levels of a negative: the level that becomes black, the one
// that becomes white, the means, and whether the negative has no colour.
struct ChannelAnalysis {
    double rBlack = 0, gBlack = 0, bBlack = 0;
    double rWhite = 0, gWhite = 0, bWhite = 0;
    double rMean = 0, gMean = 0, bMean = 0;
    bool detectedBW = false;
    std::optional<NormRect> contentRect;
    bool operator==(const ChannelAnalysis&) const = default;
};

enum class ToneProfile { linear, linearGamma, logarithmic, standard };

// How a film stock looks once inverted: colour, tone and split toning.
struct FilmCharacter {
    ToneProfile toneProfile = ToneProfile::linearGamma;
    double warmth = 0, tintShift = 0, saturationBoost = 0;
    double shadowWarmth = 0, highlightWarmth = 0, shadowGreen = 0, highlightMagenta = 0;
    double labFade = 0, labGlow = 0;
    double blacksAdjust = 0, whitesAdjust = 0, lightsAdjust = 0, darksAdjust = 0;
    bool isBW = false;
    bool operator==(const FilmCharacter&) const = default;
};

// The analysis used whenever nothing can be measured.
inline ChannelAnalysis defaultChannelAnalysis() {
    return {0.85, 0.55, 0.35, 0.05, 0.05, 0.05, 0.45, 0.3, 0.2, false, std::nullopt};
}

// The character of a stock: the name lower-cased and compared whole with the
// table; any other name gets the default row.
FilmCharacter filmCharacterForStock(std::string_view stock);

}  // namespace orv::engine::classic
