#include "platform/json.h"

#include "platform/jsonunique.h"

#include <charconv>
#include <cmath>

namespace orv::json {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length or 0 when invalid.
std::size_t validSequence(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n; unsigned cp;
    // The lead byte gives the length and its payload bits. A stray continuation byte such as 0x80,
    // or a lead of 0xF8 and above, matches no case.
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms are refused: C0 80 decodes to 0 in two bytes and gives 0. So are surrogates
    // (ED A0 80 is D800) and anything past 10FFFF (F4 90 80 80).
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void writeString(std::string& out, std::string_view s, bool keepBytes) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += "\\u00"; out.push_back(hex[c >> 4]); out.push_back(hex[c & 15]);
                    } else out.push_back(char(c));
            }
            ++i;
            continue;
        }
        std::size_t n = validSequence(s, i);
        if (n == 0) {
            if (keepBytes) {
                out += "\\udc"; out.push_back(hex[c >> 4]); out.push_back(hex[c & 15]);
            } else {
                out += "\xEF\xBF\xBD";
            }
            ++i;
            continue;
        }
        // U+2028 / U+2029 are line breaks to a script parser.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            // Valid sequences are copied as UTF-8, not escaped.
            out.append(s.data() + i, n);
        }
        i += n;
    }
    out.push_back('"');
}

bool writeValue(std::string& out, const bj::value& v, bool keepBytes = false);

bool writeObject(std::string& out, const bj::object& o, bool keepBytes = false) {
    out.push_back('{');
    bool first = true;
    for (const auto& kv : o) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, kv.key(), keepBytes);
        out.push_back(':');
        // On failure, out keeps whatever was written before the failing value, and the caller gets
        // false.
        if (!writeValue(out, kv.value(), keepBytes)) return false;
    }
    out.push_back('}');
    return true;
}

bool writeValue(std::string& out, const bj::value& v, bool keepBytes) {
    switch (v.kind()) {
        case bj::kind::null: out += "null"; return true;
        case bj::kind::bool_: out += v.get_bool() ? "true" : "false"; return true;
        case bj::kind::int64: { char buf[32]; auto r = std::to_chars(buf, buf + 32, v.get_int64()); out.append(buf, r.ptr); return true; }
        case bj::kind::uint64: { char buf[32]; auto r = std::to_chars(buf, buf + 32, v.get_uint64()); out.append(buf, r.ptr); return true; }
        case bj::kind::double_: {
            double d = v.get_double();
            // JSON has no NaN or infinity, so the whole write fails instead of producing
            // unreadable text.
            if (!std::isfinite(d)) return false;
            // Keeps doubles recognisable as doubles when they read back.
            out += decimalText(d);
            return true;
        }
        case bj::kind::string: writeString(out, v.get_string(), keepBytes); return true;
        case bj::kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v.get_array()) {
                if (!first) out.push_back(',');
                first = false;
                if (!writeValue(out, e, keepBytes)) return false;
            }
            out.push_back(']');
            return true;
        }
        case bj::kind::object: return writeObject(out, v.get_object(), keepBytes);
    }
    return false;
}

}  // namespace

std::optional<std::string> write(const bj::value& v, Bytes bytes) {
    std::string out;
    out.reserve(256);
    if (!writeValue(out, v, bytes == Bytes::keep)) return std::nullopt;
    return out;
}

bool appendTo(std::string& out, const bj::value& v, Bytes bytes) { return writeValue(out, v, bytes == Bytes::keep); }
bool appendTo(std::string& out, const bj::object& o, Bytes bytes) { return writeObject(out, o, bytes == Bytes::keep); }

namespace {

// Two spaces per level, one member or element per line; scalars as write.
bool writePrettyValue(std::string& out, const bj::value& v, int level, bool keepBytes) {
    auto newline = [&](int l) {
        out.push_back('\n');
        out.append(std::size_t(2 * l), ' ');
    };
    // Empty arrays and objects fall through to writeValue and stay on one line as [] and {}.
    if (v.is_array() && !v.get_array().empty()) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v.get_array()) {
            if (!first) out.push_back(',');
            first = false;
            newline(level + 1);
            if (!writePrettyValue(out, e, level + 1, keepBytes)) return false;
        }
        newline(level);
        out.push_back(']');
        return true;
    }
    if (v.is_object() && !v.get_object().empty()) {
        out.push_back('{');
        bool first = true;
        for (const auto& kv : v.get_object()) {
            if (!first) out.push_back(',');
            first = false;
            newline(level + 1);
            writeString(out, kv.key(), keepBytes);
            out += ": ";
            if (!writePrettyValue(out, kv.value(), level + 1, keepBytes)) return false;
        }
        newline(level);
        out.push_back('}');
        return true;
    }
    return writeValue(out, v, keepBytes);
}

}  // namespace

std::optional<std::string> writePretty(const bj::value& v, Bytes bytes) {
    std::string out;
    out.reserve(256);
    if (!writePrettyValue(out, v, 0, bytes == Bytes::keep)) return std::nullopt;
    return out;
}

std::optional<std::string> writeKeepingBytes(const bj::value& v) { return write(v, Bytes::keep); }

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the escape \uXXXX at text[i], or -1.
int escapedUnit(std::string_view text, std::size_t i) {
    // All six characters must be present and all four digits hex; any shorter or other escape
    // gives -1.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int d = hexDigit(text[i + k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// The text with every lone surrogate escape replaced: \udc80..\udcff by the
// byte it stands for, any other by \ufffd. Escaped pairs stay as they are.
std::string withLoneSurrogatesReplaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        const int unit = escapedUnit(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) {  // any other escape, \\ included, passes whole
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (unit <= 0xDBFF) {
            const int next = escapedUnit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        if (unit >= 0xDC80 && unit <= 0xDCFF) out.push_back(char(unit - 0xDC00));
        else out += "\\ufffd";
        i += 6;
    }
    return out;
}

bj::value parseOnce(std::string_view text, boost::system::error_code& ec) {
    return bj::parse(text, ec, {}, detail::readOptions());
}

}  // namespace

std::optional<bj::value> parse(std::string_view text) {
    boost::system::error_code ec;
    bj::value v = parseOnce(text, ec);
    if (ec) {  // the reader refuses lone surrogates under several errors: try once without them
        const std::string mended = withLoneSurrogatesReplaced(text);
        // Text with no lone surrogates to mend would fail the same way again, so it is refused
        // without a second read.
        if (mended == text) return std::nullopt;
        ec = {};
        v = parseOnce(mended, ec);
    }
    if (ec) return std::nullopt;
    return v;
}

std::optional<bj::value> parseUniqueKeys(std::string_view text) {
    bj::value v;
    auto read = detail::readCheckingKeys(text, v);
    // Only an invalid read is mended; any other outcome that is not ok gives none as it stands.
    if (read == detail::KeysRead::invalid) {  // mended as parse mends
        const std::string mended = withLoneSurrogatesReplaced(text);
        if (mended == text) return std::nullopt;
        read = detail::readCheckingKeys(mended, v);
    }
    if (read != detail::KeysRead::ok) return std::nullopt;
    return v;
}

namespace {

std::size_t skipSpace(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

// The end (one past the closing quote) of the string that opens at t[i], or npos.
std::size_t stringEnd(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        // A backslash skips the next character, so \" does not close the string.
        if (t[i] == '\\') ++i;
        else if (t[i] == '"') return i + 1;
    }
    return std::string_view::npos;
}

// The end of the value that starts at t[i], or npos. Nested values are
// skipped by counting brackets, so no depth is too deep here.
std::size_t valueEnd(std::string_view t, std::size_t i) {
    if (i >= t.size()) return std::string_view::npos;
    if (t[i] == '"') return stringEnd(t, i);
    if (t[i] != '{' && t[i] != '[') {
        // Scalars are not checked here: they run up to the next delimiter or blank, and only the
        // value that is asked for gets parsed.
        while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
               t[i] != '\n' && t[i] != '\r')
            ++i;
        return i;
    }
    std::size_t depth = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '"') {
            i = stringEnd(t, i);
            if (i == std::string_view::npos) return i;
            // The loop's increment would skip the character after the closing quote, so the index
            // steps back one.
            --i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string> topLevelString(std::string_view t, std::string_view key) {
    std::size_t i = skipSpace(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    i = skipSpace(t, i + 1);
    while (i < t.size() && t[i] == '"') {
        const std::size_t keyEnd = stringEnd(t, i);
        if (keyEnd == std::string_view::npos) return std::nullopt;
        auto name = parse(t.substr(i, keyEnd - i));
        i = skipSpace(t, keyEnd);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = skipSpace(t, i + 1);
        const std::size_t end = valueEnd(t, i);
        if (end == std::string_view::npos) return std::nullopt;
        // The first matching key decides: a non-string value there gives none, and later
        // duplicates are never looked at.
        if (name && name->is_string() && name->get_string() == key) {
            auto value = parse(t.substr(i, end - i));
            if (value && value->is_string()) return std::string(value->get_string());
            return std::nullopt;
        }
        i = skipSpace(t, end);
        // A closing brace, or anything other than a comma, ends the search with none.
        if (i >= t.size() || t[i] != ',') return std::nullopt;
        i = skipSpace(t, i + 1);
    }
    return std::nullopt;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = validSequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decimalText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string t(buf, r.ptr);
    // Example: 3.0 prints as "3" and becomes "3.0"; "0.5", "1e+20" and text holding n such as
    // "inf" stay as they are.
    if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
    return t;
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = validSequence(s, i);
        // Each bad byte gets its own U+FFFD: a cut-off E2 82 at the end becomes two replacement
        // characters.
        if (n == 0) { out += "\xEF\xBF\xBD"; ++i; } else { out.append(s.data() + i, n); i += n; }
    }
    return out;
}

}  // namespace orv::json
