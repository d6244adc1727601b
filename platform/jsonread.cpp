/*
 * Reads typed values out of loosely typed JSON objects without ever failing. Each read finds its
 * key through member, which treats JSON null like a missing key, then converts through asNumber,
 * asInteger or asTruncatedInteger. When the kind does not fit, the read gives the caller's default
 * or none. Integer reads check the range before casting, so no double outside int64 is ever cast.
 * List and map reads give up on the whole collection at the first element of the wrong kind.
 */
#include "platform/jsonread.h"

#include <cmath>
#include <limits>

namespace orv::json {

namespace {
// 2^63 is exact in a double; every double in [-2^63, 2^63) fits in int64.
constexpr double kTwo63 = 9223372036854775808.0;
// The upper bound is strict because 2^63 is one past the int64 maximum, while -2^63 is exactly its
// minimum; 9.3e18 fails.
bool fitsInt64(double d) { return d >= -kTwo63 && d < kTwo63; }
}  // namespace

std::optional<double> asNumber(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::int64: return static_cast<double>(v.get_int64());
        case bj::kind::uint64: return static_cast<double>(v.get_uint64());
        case bj::kind::double_:
            if (!std::isfinite(v.get_double())) return std::nullopt;
            return v.get_double();
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> asInteger(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::int64: return v.get_int64();
        case bj::kind::uint64:
            // A uint64 such as 2^63 is refused here rather than cast to a negative int64.
            if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(v.get_uint64());
        case bj::kind::double_: {
            double d = v.get_double();
            // 2.0 passes; 2.5 fails because trunc gives 2.0, which differs from it; 1e19 is
            // integral but fails fitsInt64.
            if (!std::isfinite(d) || std::trunc(d) != d || !fitsInt64(d)) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> asTruncatedInteger(const bj::value& v) {
    if (v.is_double()) {
        // The fraction is dropped before the range check, so -2.7 reads as -2, and 9.3e18 still
        // gives none. Kinds other than double go through asInteger, so a uint64 above the int64
        // maximum also gives none.
        double d = std::trunc(v.get_double());
        if (!std::isfinite(d) || !fitsInt64(d)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return asInteger(v);
}

const bj::value* member(const bj::object& o, std::string_view key) {
    const bj::value* v = o.if_contains(key);
    // A key set to null gives the same result as a missing key, so every typed read falls back to
    // its default for it.
    return (v && !v->is_null()) ? v : nullptr;
}

bool has(const bj::object& o, std::string_view key) { return member(o, key) != nullptr; }

std::optional<std::string> readOptString(const bj::object& o, std::string_view key) {
    const bj::value* v = member(o, key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

std::string readString(const bj::object& o, std::string_view key, std::string_view def) {
    auto s = readOptString(o, key);
    // A member of another kind, such as a number, also gives the default here.
    return s ? std::move(*s) : std::string(def);
}

std::optional<double> readOptNumber(const bj::object& o, std::string_view key) {
    const bj::value* v = member(o, key);
    return v ? asNumber(*v) : std::nullopt;
}

double readNumber(const bj::object& o, std::string_view key, double def) {
    return readOptNumber(o, key).value_or(def);
}

std::int64_t readInteger(const bj::object& o, std::string_view key, std::int64_t def) {
    const bj::value* v = member(o, key);
    auto i = v ? asInteger(*v) : std::nullopt;
    return i.value_or(def);
}

std::int64_t readTruncated(const bj::object& o, std::string_view key, std::int64_t def) {
    const bj::value* v = member(o, key);
    auto i = v ? asTruncatedInteger(*v) : std::nullopt;
    return i.value_or(def);
}

std::optional<bool> readOptBool(const bj::object& o, std::string_view key) {
    const bj::value* v = member(o, key);
    if (!v || !v->is_bool()) return std::nullopt;
    return v->get_bool();
}

bool readBool(const bj::object& o, std::string_view key, bool def) { return readOptBool(o, key).value_or(def); }

namespace {
// A number, or a Boolean counting as 1 or 0.
std::optional<double> numberOrBool(const bj::object& o, std::string_view key) {
    const bj::value* v = member(o, key);
    if (!v) return std::nullopt;
    if (v->is_bool()) return v->get_bool() ? 1.0 : 0.0;
    return asNumber(*v);
}
}  // namespace

bool readFlag(const bj::object& o, std::string_view key, bool def) {
    auto d = numberOrBool(o, key);
    // 0.4 is off, while 0.5 and true are on. A string such as "1" is neither a number nor a
    // Boolean, so it gives the default.
    return d ? *d >= 0.5 : def;
}

std::optional<bool> readOptSwitch(const bj::object& o, std::string_view key) {
    auto d = numberOrBool(o, key);
    if (!d) return std::nullopt;
    // Any non-zero value is on, including -1 and 0.1, unlike readFlag where both count as off.
    return *d != 0.0;
}

bool readSwitch(const bj::object& o, std::string_view key, bool def) { return readOptSwitch(o, key).value_or(def); }

std::vector<std::string> readStrings(const bj::object& o, std::string_view key) {
    const bj::value* v = member(o, key);
    if (!v || !v->is_array()) return {};
    std::vector<std::string> out;
    out.reserve(v->get_array().size());
    for (const auto& e : v->get_array()) {
        // A single non-string element empties the whole result, so a caller cannot tell that case
        // from a missing key.
        if (!e.is_string()) return {};
        out.emplace_back(e.get_string());
    }
    return out;
}

std::optional<std::vector<double>> readNumbers(const bj::object& o, std::string_view key) {
    const bj::value* v = member(o, key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<double> out;
    out.reserve(v->get_array().size());
    for (const auto& e : v->get_array()) {
        auto d = asNumber(e);
        // This gives none, while an empty array reads as an empty vector, so the caller can tell
        // the two apart.
        if (!d) return std::nullopt;
        out.push_back(*d);
    }
    return out;
}

std::map<std::string, double> readNumberMap(const bj::object& o, std::string_view key) {
    const bj::object* obj = readObject(o, key);
    if (!obj) return {};
    std::map<std::string, double> out;
    for (const auto& kv : *obj) {
        auto d = asNumber(kv.value());
        if (!d) return {};
        out.emplace(std::string(kv.key()), *d);
    }
    return out;
}

bj::object readObjectOfObjects(const bj::object& o, std::string_view key) {
    const bj::object* obj = readObject(o, key);
    if (!obj) return {};
    for (const auto& kv : *obj)
        if (!kv.value().is_object()) return {};
    // The result is a copy of the member object, not a view into `o`.
    return *obj;
}

const bj::object* readObject(const bj::object& o, std::string_view key) {
    const bj::value* v = member(o, key);
    // The pointer points into `o` and stays valid only while `o` lives unchanged.
    return (v && v->is_object()) ? &v->get_object() : nullptr;
}

}  // namespace orv::json
