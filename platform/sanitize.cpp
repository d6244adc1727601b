/*
 * Reads crops, rotations and edit parameters that arrive as JSON from the page or as JSON text in
 * records, and rewrites names, ids and folders given from outside into a form fit for paths. The
 * JSON readers keep only numeric elements or members, so other values are skipped rather than
 * refused. The name and id rewriters work character by character and cut by graphemes, and the
 * folder rule resolves the real path before comparing it with the home folder and the mount roots.
 * Nothing here keeps state between calls.
 */
#include "platform/sanitize.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <unicode/utf8.h>

#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::platform {

namespace {

// A C0 control character or DEL: no part of a name.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The numeric elements of an array, in order; other elements are skipped.
std::vector<double> numericElements(const bj::array& a) {
    // Skipping shifts positions: [0, "a", 0, 1, 1] yields [0, 0, 1, 1], which is four numbers and
    // so a valid crop length.
    std::vector<double> out;
    for (const auto& e : a)
        if (auto d = json::asNumber(e)) out.push_back(*d);
    return out;
}

// For example, 60 becomes 45 and -50 becomes -45.
double clampAngle(double a) { return std::clamp(a, -45.0, 45.0); }

NumberMap numericMembers(const bj::object& o) {
    NumberMap out;
    for (const auto& kv : o)
        if (auto d = json::asNumber(kv.value())) out.emplace(std::string(kv.key()), *d);
    return out;
}

// The search resumes after the inserted text, so one pass over "..." turning ".." into "." leaves
// "..". This is why nombreSeguro repeats the call until no ".." remains.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

std::optional<Crop> parseCrop(const bj::object& params) {
    const bj::value* v = json::member(params, "crop");
    if (!v || !v->is_array()) return std::nullopt;
    Crop c = numericElements(v->get_array());
    if (c.size() != 4 && c.size() != 5) return std::nullopt;
    const double x = c[0], y = c[1], w = c[2], h = c[3];
    // The test is negated so that a NaN, which fails every comparison, is refused. The 0.001 slack
    // lets x = 0.5 and w = 0.5005 through.
    if (!(w > 0.01 && h > 0.01 && x >= 0 && y >= 0 && x + w <= 1.001 && y + h <= 1.001)) return std::nullopt;
    if (c.size() == 5) c[4] = clampAngle(c[4]);
    return c;
}

int parseRotate90(const bj::object& params) {
    const bj::value* v = json::member(params, "rotate90");
    auto i = v ? json::asTruncatedInteger(*v) : std::nullopt;
    // Two's-complement AND 3: -1 is three turns.
    return i ? static_cast<int>(static_cast<std::uint64_t>(*i) & 3u) : 0;
}

std::optional<Crop> parseCropString(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto v = json::parse(*text);
    if (!v || !v->is_array()) return std::nullopt;
    Crop c = numericElements(v->get_array());
    // Unlike parseCrop there is no range test, and any fifth value is only clamped.
    if (c.size() == 4) return c;
    if (c.size() == 5) { c[4] = clampAngle(c[4]); return c; }
    return std::nullopt;
}

bool isViewAid(std::string_view key) { return key == "showClipping" || key == "healVis"; }

NumberMap withoutViewAids(NumberMap edits) {
    std::erase_if(edits, [](const auto& kv) { return isViewAid(kv.first); });
    return edits;
}

std::string editsTextWithoutViewAids(const std::string& text) {
    // This is a cheap substring check before parsing. A text that merely contains either word
    // elsewhere is parsed and then returned unchanged.
    if (text.find("showClipping") == std::string::npos && text.find("healVis") == std::string::npos) return text;
    auto v = json::parse(text);
    if (!v || !v->is_object()) return text;
    bj::object& o = v->get_object();
    bool dropped = false;
    for (auto it = o.begin(); it != o.end();) {
        if (isViewAid(it->key())) {
            it = o.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    // Returning the input as it stands keeps its formatting when nothing was removed. A failed
    // write also falls back to the input.
    if (!dropped) return text;
    auto out = json::write(o);
    return out ? *out : text;
}

NumberMap parseEditsString(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    auto v = json::parse(*text);
    if (!v || !v->is_object()) return {};
    return withoutViewAids(numericMembers(v->get_object()));
}

NumberMap editsParams(const bj::object& record) {
    const bj::value* e = record.if_contains("edits");
    if (!e || !e->is_string()) return {};
    return parseEditsString(std::string(e->get_string()));
}

std::string nombreSeguro(std::string_view name) {
    std::string s(name);
    // Separators become "-" before dot runs are collapsed, so "a/../b" becomes "a-..-b" and then
    // "a-.-b".
    std::replace(s.begin(), s.end(), '/', '-');
    std::replace(s.begin(), s.end(), '\\', '-');
    std::replace(s.begin(), s.end(), ':', '-');
    while (s.find("..") != std::string::npos) replaceAll(s, "..", ".");
    s = trimWhitespace(s);
    // A NUL would end the name early for the system (a folder of the part
    // before it is made); other control characters are no part of a name.
    std::replace_if(s.begin(), s.end(), isControl, '-');
    // The dot strip runs after trimming, so " .x" ends as "x". A name made only of dots ends
    // empty.
    std::size_t dots = s.find_first_not_of('.');
    s.erase(0, dots == std::string::npos ? s.size() : dots);
    // A name is one component of a path: at most kNameBytes bytes on every
    // file system here, whatever its characters (120 emoji are 480 bytes).
    return firstGraphemesWithin(firstGraphemes(s, 120), kNameBytes);
}

bool holdsControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), isControl);
}

std::string idSeguro(std::string_view id) {
    std::string kept;
    kept.reserve(id.size());
    // U8_NEXT advances i past one code point, and `start` lets the original bytes be copied
    // unchanged. An ill-formed sequence gives a negative c.
    for (int32_t i = 0, n = static_cast<int32_t>(id.size()); i < n;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(id.data(), i, n, c);
        if (c < 0) continue;  // invalid bytes are dropped
        if (c == '-' || c == '_' || isLetterOrNumber(static_cast<char32_t>(c)))
            kept.append(id.data() + start, static_cast<std::size_t>(i - start));
    }
    kept = firstGraphemes(kept, 80);
    // An input with nothing kept, such as "///", gets a different id on each call.
    return kept.empty() ? newUuid() : kept;
}

bool isFullPath(std::string_view path, bool home) {
    if (path.starts_with('/')) return true;
    return home && (path == "~" || path.starts_with("~/"));
}

std::string carpetaSegura(std::string_view path) {
    if (path.empty()) return {};
    std::string p(path);
    // Only "~" and "~/…" expand. "~user" stays relative and is refused below.
    if (p == "~" || p.rfind("~/", 0) == 0) p = homeDir().string() + p.substr(1);
    // Relative paths would depend on the working directory: refused.
    if (p.empty() || p[0] != '/') return {};
    // Resolve symlinks and dot segments first, so a link inside the home
    // folder cannot point the write elsewhere.
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return {};
    std::string real(buf);
    std::error_code ec;
    if (!fs::is_directory(real, ec)) return {};
    std::string home = homeDir().string();
    // The home folder is resolved too, so that a home reached through a symlink still matches the
    // resolved target. Trailing slashes are dropped so that the prefix test adds exactly one.
    if (::realpath(home.c_str(), buf)) home = buf;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    bool inside = real == home || (home != "/" && real.rfind(home + "/", 0) == 0);
    // The mount roots are matched against the resolved path, so a link under /mnt that leads
    // elsewhere is judged by where it leads.
    for (const char* vol : {"/media/", "/run/media/", "/mnt/"})
        if (real.rfind(vol, 0) == 0) inside = true;
    return inside ? real : std::string();
}

std::uint64_t fnv1a64(std::string_view bytes) {
    // These are the standard 64-bit FNV-1a offset basis and prime, with XOR before multiply for
    // each byte.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string hashCorto(std::string_view text) {
    char buf[17];
    // Seventeen bytes hold the sixteen hex digits of any 64-bit value. to_chars writes no leading
    // zeros, so the value 0xab gives "AB" after the upper-casing below.
    auto r = std::to_chars(buf, buf + sizeof buf, fnv1a64(text), 16);
    std::string out(buf, r.ptr);
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace orv::platform
