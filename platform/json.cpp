#include "platform/json.h"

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
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void writeString(std::string& out, std::string_view s) {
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
        if (n == 0) { out += "\xEF\xBF\xBD"; ++i; continue; }
        // U+2028 / U+2029 are line breaks to a script parser.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.data() + i, n);
        }
        i += n;
    }
    out.push_back('"');
}

bool writeValue(std::string& out, const bj::value& v);

bool writeObject(std::string& out, const bj::object& o) {
    out.push_back('{');
    bool first = true;
    for (const auto& kv : o) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, kv.key());
        out.push_back(':');
        if (!writeValue(out, kv.value())) return false;
    }
    out.push_back('}');
    return true;
}

bool writeValue(std::string& out, const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::null: out += "null"; return true;
        case bj::kind::bool_: out += v.get_bool() ? "true" : "false"; return true;
        case bj::kind::int64: { char buf[32]; auto r = std::to_chars(buf, buf + 32, v.get_int64()); out.append(buf, r.ptr); return true; }
        case bj::kind::uint64: { char buf[32]; auto r = std::to_chars(buf, buf + 32, v.get_uint64()); out.append(buf, r.ptr); return true; }
        case bj::kind::double_: {
            double d = v.get_double();
            if (!std::isfinite(d)) return false;
            // Keeps doubles recognisable as doubles when they read back.
            out += decimalText(d);
            return true;
        }
        case bj::kind::string: writeString(out, v.get_string()); return true;
        case bj::kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v.get_array()) {
                if (!first) out.push_back(',');
                first = false;
                if (!writeValue(out, e)) return false;
            }
            out.push_back(']');
            return true;
        }
        case bj::kind::object: return writeObject(out, v.get_object());
    }
    return false;
}

}  // namespace

std::optional<std::string> write(const bj::value& v) {
    std::string out;
    out.reserve(256);
    if (!writeValue(out, v)) return std::nullopt;
    return out;
}

bool appendTo(std::string& out, const bj::value& v) { return writeValue(out, v); }
bool appendTo(std::string& out, const bj::object& o) { return writeObject(out, o); }

std::optional<bj::value> parse(std::string_view text) {
    boost::system::error_code ec;
    bj::parse_options opt;
    opt.allow_invalid_utf8 = true;  // files from older versions may carry raw bytes
    bj::value v = bj::parse(text, ec, {}, opt);
    if (ec) return std::nullopt;
    return v;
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
    if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
    return t;
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = validSequence(s, i);
        if (n == 0) { out += "\xEF\xBF\xBD"; ++i; } else { out.append(s.data() + i, n); i += n; }
    }
    return out;
}

}  // namespace orv::json
