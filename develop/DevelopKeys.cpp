/*
 * Builds the locale-independent texts used inside keys: crop lists with fixed decimals, doubles in
 * their shortest round-trip form, and edit parameters as key=value pairs.
 */
#include "develop/DevelopKeys.h"

#include <charconv>

#include "engine/density/PixelConverter.h"
#include "platform/numbers.h"

namespace orv::develop {

bool isDensityStock(std::string_view filmStock) { return engine::densityStock(filmStock); }

std::string joined(const CropList& crop, int decimals) { return platform::fixedList(crop, decimals); }

std::string cropKey(const std::optional<CropList>& crop) { return crop ? joined(*crop, 3) : std::string("full"); }

std::string exactNumber(double v) {
    char buf[32];
    // to_chars without a format gives the shortest text that reads back as v, with a point
    // separator whatever the locale.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string editsText(const adjust::EditParams& params, std::string_view sep) {
    std::string out;
    bool first = true;
    // For example, {exposure: 0.5, contrast: 10} with sep "," gives "contrast=10,exposure=0.5".
    for (const auto& [k, v] : params) {  // std::map: ascending keys
        if (!first) out += sep;
        first = false;
        out += k;
        out += '=';
        out += exactNumber(v);
    }
    return out;
}

}  // namespace orv::develop
