/*
 * Formats doubles for cache keys with std::to_chars, which ignores the locale.
 */
#include "adjust/KeyText.h"

#include <charconv>

namespace orv::adjust {

std::string pointDecimal(double v) {
    // This catches both signs of zero, so -0.0 also gives "0.0".
    if (v == 0) return "0.0";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace orv::adjust
