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

// What a writer does with a byte of a string that is not part of valid
// UTF-8. `replace` writes U+FFFD. `keep` writes the lone surrogate escape
// \udc80..\udcff, which parse reads back as that very byte: a file name
// that is not UTF-8 survives a trip through a JavaScript string, and a text
// read from one of our files is written back byte for byte.
enum class Bytes { replace, keep };

// Serialises `v`; none when it holds a non-finite number.
std::optional<std::string> write(const bj::value& v, Bytes bytes = Bytes::replace);

// The same text laid out for people: two spaces per level, one member or
// element per line. For files a user may open (folders.json).
std::optional<std::string> writePretty(const bj::value& v, Bytes bytes = Bytes::replace);

// Appends the text of `v` (or of the object `o`) to `out`, for writers that
// build one large text from many values without copying them into one value.
// False when a non-finite number was met; `out` then holds a partial text.
bool appendTo(std::string& out, const bj::value& v, Bytes bytes = Bytes::replace);
bool appendTo(std::string& out, const bj::object& o, Bytes bytes = Bytes::replace);

// The deepest nesting `parse` reads. Far beyond anything the page or our
// files build, and small enough that the reader and every recursive walk of
// a parsed value (copy, destruction, the writer) stay well inside a worker
// thread's stack (the reader alone overflows 1 MiB near 20000 levels, about
// as deep as the web view still delivers). Deeper page messages are answered
// from their id (topLevelString), never read.
inline constexpr std::size_t kMaxDepth = 1000;

// Parses `text`; none when it is not valid JSON or nests deeper than
// kMaxDepth. A lone UTF-16 surrogate escape (JSON.stringify writes one for
// a broken JavaScript string) reads as U+FFFD, except that \udc80..\udcff
// read back as the single bytes 0x80..0xFF that writeKeepingBytes wrote them
// for. Raw bytes that are not UTF-8 are kept as they are.
std::optional<bj::value> parse(std::string_view text);

// Like parse, but none also when an object anywhere in the text names one
// key twice. The reader would silently keep the last of the two; a file
// written by another hand must not have us pick one and write the file
// again with the other lost, so to the readers of our files it is damaged.
std::optional<bj::value> parseUniqueKeys(std::string_view text);

// write(v, Bytes::keep).
std::optional<std::string> writeKeepingBytes(const bj::value& v);

// The string member `key` of the outermost object of `text`, read without
// parsing the rest: a message too deep or otherwise unreadable can still
// name the callback waiting for it. None when the text does not start as an
// object or the member is missing, not a string, or after a broken part.
std::optional<std::string> topLevelString(std::string_view text, std::string_view key);

// The shortest text that reads back to the same double, with at least one
// decimal ("3.0", "2.5"), independent of the locale.
std::string decimalText(double v);

// Replaces every invalid UTF-8 sequence of `s` with U+FFFD.
std::string sanitizeUtf8(std::string_view s);
// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isValidUtf8(std::string_view s);

}  // namespace orv::json
