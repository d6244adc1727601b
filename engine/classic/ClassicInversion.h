#pragma once
// The classic per-stock inversion. `invertNegative` measures the negative on
// small renders (channel levels, medians, white balance, stretch), builds the
// photo's ColorChain and runs it over the full image in one pass. The levels
// are measured on a reduced negative; every later measurement on the picture
// through the chain so far, sampled at full size and then reduced.
//
// Only the channel-analysis cache is shared between callers; it lives on the
// engine's render queue, which is held while the cache is looked up and while
// a missing analysis is measured on its small bitmap and stored (only when
// no clear came after the caller's ticket). Every other step runs
// in the caller's thread, so exports and thumbnails convert in parallel.
#include <optional>
#include <string>
#include <string_view>

#include "engine/classic/ClassicTypes.h"
#include "engine/classic/ColorChain.h"
#include "engine/classic/MeasureRender.h"
#include "imaging/Image.h"

namespace orv::engine {
class ImageProcessor;
struct CacheTicket;
}

namespace orv::engine::classic {

// The positive of `negative` (same size, extent kept). The channel analysis
// is cached in `engine` under `cacheKey` when one is given, unless the caches
// were cleared after `ticket` was taken: a caller that read the file itself
// passes the ticket it took before reading, so a picture read before a clear
// never leaves its analysis behind for the file as it is now. Without one,
// the ticket is taken on entry.
imaging::Image invertNegative(ImageProcessor& engine, const imaging::Image& negative, std::string_view stock,
                              const std::optional<std::string>& cacheKey = std::nullopt,
                              const std::optional<NormRect>& userFrame = std::nullopt,
                              const CacheTicket* ticket = nullptr);

// The measured colour function alone, for callers that apply it to other
// sizes of the same picture.
ColorChain measureNegative(ImageProcessor& engine, const imaging::Image& negative, std::string_view stock,
                           const std::optional<std::string>& cacheKey = std::nullopt,
                           const std::optional<NormRect>& userFrame = std::nullopt,
                           const CacheTicket* ticket = nullptr);

// The stock's character with `isBW` decided: the analysis found no colour,
// the name begins with "bw" (case-sensitive), or the stock is always
// black and white.
FilmCharacter characterFor(std::string_view stock, const ChannelAnalysis& analysis);

// The measured chain of `negative` (the picture it will be applied to), from
// its channel analysis and `character` as characterFor gives it. Levels
// closer than 0.05 in any channel take the simple inversion. Each measuring
// step reads the picture through the chain built before it at full size,
// then reduced: the statistics are those of the finished picture, not of a
// reduced negative pushed through the chain (whose averages would mix values
// the levels clamp away).
ColorChain classicChain(const imaging::Image& negative, const ChannelAnalysis& analysis,
                        const FilmCharacter& character);

// The steps after the levels, shared by both routes: saturation, warmth,
// tone curve and split toning of the character.
void appendFilmCharacter(ColorChain& chain, const FilmCharacter& character);

// The chain for levels too close together to invert by the matrix: a plain
// inversion with balance, contrast and the character, measured on `negative`
// as classicChain is.
ColorChain simpleInvertChain(const imaging::Image& negative, const FilmCharacter& character);

}  // namespace orv::engine::classic
