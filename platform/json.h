#pragma once
// The JSON layer: Boost.JSON values, and the one writer for replies, page
// calls and files. The writer never depends on the locale, replaces invalid
// UTF-8 with U+FFFD, escapes U+2028/U+2029, and refuses numbers JSON cannot
// hold (NaN, infinity) instead of writing something a reader rejects.
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::json {

namespace bj = boost::json;

// Serialises `v`; none when it holds a non-finite number.
std::optional<std::string> write(const bj::value& v);

// Appends the text of `v` (or of the object `o`) to `out`, for writers that
// build one large text from many values without copying them into one value.
// False when a non-finite number was met; `out` then holds a partial text.
bool appendTo(std::string& out, const bj::value& v);
bool appendTo(std::string& out, const bj::object& o);

// Parses `text`; none when it is not valid JSON.
std::optional<bj::value> parse(std::string_view text);

// The shortest text that reads back to the same double, with at least one
// decimal ("3.0", "2.5"), independent of the locale.
std::string decimalText(double v);

// Replaces every invalid UTF-8 sequence of `s` with U+FFFD.
std::string sanitizeUtf8(std::string_view s);
// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isValidUtf8(std::string_view s);

}  // namespace orv::json
