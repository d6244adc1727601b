/*
 * Formats doubles with std::to_chars, which ignores the C locale, so the separator is always a
 * point.
 */
#include "platform/numbers.h"

#include <charconv>

namespace orv::platform {

std::string formatFixed(double v, int decimals) {
    // Wide enough for the 309 integer digits of the largest double.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string fixedList(std::span<const double> values, int decimals) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += formatFixed(values[i], decimals);
    }
    return out;
}

std::string pointDecimal(double v) {
    // -0.0 compares equal to 0, so it also gives "0.0".
    if (v == 0) return "0.0";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // The shortest fixed form of 3.0 is "3", so ".0" is appended to give "3.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace orv::platform
