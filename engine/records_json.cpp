// JSON coding of the engine records. Readers are strict (a wrong type or an
// integer with a fraction rejects the whole record); writers emit every field
// in declaration order.
#include <boost/json.hpp>

#include <charconv>
#include <cfloat>
#include <cmath>

#include "engine/records.h"
#include "platform/json.h"

namespace orv::engine {

namespace bj = boost::json;

namespace {

// ---- reading ------------------------------------------------------------

// A field read: nullopt means the record is invalid.
std::optional<double> asDouble(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::int64: return double(v.get_int64());
        case bj::kind::uint64: return double(v.get_uint64());
        case bj::kind::double_: {
            double d = v.get_double();
            if (!std::isfinite(d)) return std::nullopt;
            return d;
        }
        default: return std::nullopt;
    }
}

// In float range means rounding to float gives a finite float: up to just
// below FLT_MAX plus half its last unit (the shortest text of FLT_MAX itself,
// 3.4028235e38, lies above FLT_MAX as a double).
std::optional<float> asFloat(const bj::value& v) {
    auto d = asDouble(v);
    constexpr double kOverflow = 0x1.ffffffp127;
    if (!d || !(std::fabs(*d) < kOverflow)) return std::nullopt;
    if (*d > double(FLT_MAX)) return FLT_MAX;
    if (*d < -double(FLT_MAX)) return -FLT_MAX;
    return float(*d);
}

// A whole number in the range of a 64-bit signed integer; 2.0 counts, 2.5
// does not. The range test comes before the conversion.
std::optional<std::int64_t> asInt(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::int64: return v.get_int64();
        case bj::kind::uint64:
            if (v.get_uint64() > std::uint64_t(INT64_MAX)) return std::nullopt;
            return std::int64_t(v.get_uint64());
        case bj::kind::double_: {
            double d = v.get_double();
            if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
            if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
            return std::int64_t(d);
        }
        default: return std::nullopt;
    }
}

std::optional<std::vector<float>> asFloatArray(const bj::value& v) {
    const bj::array* a = v.if_array();
    if (!a) return std::nullopt;
    std::vector<float> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        auto f = asFloat(e);
        if (!f) return std::nullopt;
        out.push_back(*f);
    }
    return out;
}

std::optional<FloatRows> asFloatRows(const bj::value& v) {
    const bj::array* a = v.if_array();
    if (!a) return std::nullopt;
    FloatRows out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        auto row = asFloatArray(e);
        if (!row) return std::nullopt;
        out.push_back(std::move(*row));
    }
    return out;
}

// Reads the fields of one object, remembering the first failure so each
// record's reader is a flat list of fields.
class FieldReader {
public:
    explicit FieldReader(const bj::object& o) : o_(o) {}
    bool ok() const { return ok_; }

    // Required: missing or null fails.
    template <class T, class Conv>
    void required(std::string_view key, T& out, Conv conv) {
        const bj::value* v = o_.if_contains(key);
        if (!v || v->is_null()) { ok_ = false; return; }
        take(*v, out, conv);
    }
    // Optional with a default: missing or null leaves `out` as it is.
    template <class T, class Conv>
    void optional(std::string_view key, T& out, Conv conv) {
        const bj::value* v = o_.if_contains(key);
        if (!v || v->is_null()) return;
        take(*v, out, conv);
    }

private:
    template <class T, class Conv>
    void take(const bj::value& v, T& out, Conv conv) {
        if (!ok_) return;
        auto r = conv(v);
        if (!r) { ok_ = false; return; }
        out = std::move(*r);
    }

    const bj::object& o_;
    bool ok_ = true;
};

std::optional<bool> asBool(const bj::value& v) {
    if (!v.is_bool()) return std::nullopt;
    return v.get_bool();
}
std::optional<std::string> asString(const bj::value& v) {
    if (!v.is_string()) return std::nullopt;
    return std::string(v.get_string());
}
std::optional<DensityAnalysis> asAnalysis(const bj::value& v) { return DensityAnalysis::fromJson(v); }

// ---- writing ------------------------------------------------------------

// A float as the double of its shortest decimal text, so files read "0.8"
// rather than "0.800000011920929"; falls back to the exact widening when that
// double would not narrow back to the same float.
double floatDouble(float f) {
    if (!std::isfinite(f)) return double(f);  // the writer refuses it
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    auto p = std::from_chars(buf, r.ptr, d);
    if (p.ec != std::errc() || float(d) != f) d = double(f);
    return d;
}

bj::value floatValue(float f) { return bj::value(floatDouble(f)); }

// The direct writers below give the bytes json::write gives for the value
// toJson builds, member for member, without building it: a store of many
// references is written several times faster so. False when a number is not
// finite.
//
// Numbers are most of a reference's text, and formatting each twice (the
// float's shortest text, then that of the double read from it) most of the
// time. When that double narrows back to the float, its shortest text is
// the float's own: a text reading as the double lies within one unit of the
// double's last place of the float's text, far closer than two different
// texts of at most nine digits can be. So the float's text is written as the
// writer writes a double ("1.0" for "1"); a float whose text reads back as
// another float is written by the writer from its exact double, as toJson
// does. (Checked over every finite float.)
bool appendFloat(std::string& out, float f) {
    if (!std::isfinite(f)) return false;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    const auto p = std::from_chars(buf, r.ptr, d);
    if (p.ec != std::errc() || float(d) != f) return json::appendTo(out, bj::value(double(f)));
    const std::string_view text(buf, std::size_t(r.ptr - buf));
    out += text;
    if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
    return true;
}

template <class T, class Each>
bool appendArray(std::string& out, const std::vector<T>& items, Each each) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        if (!each(out, items[i])) return false;
    }
    out += ']';
    return true;
}

bool appendFloats(std::string& out, const std::vector<float>& a) { return appendArray(out, a, appendFloat); }
bool appendRows(std::string& out, const FloatRows& rows) { return appendArray(out, rows, appendFloats); }

// Bytes that are not UTF-8 (a file name) are kept, so the roll file names
// the same reference frame when read back.
void appendString(std::string& out, std::string_view s) {
    json::appendTo(out, bj::value(bj::string(s)), json::Bytes::keep);
}

bj::value floatArray(const std::vector<float>& a) {
    bj::array out;
    out.reserve(a.size());
    for (float f : a) out.push_back(floatValue(f));
    return out;
}

bj::value floatRows(const FloatRows& rows) {
    bj::array out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(floatArray(r));
    return out;
}

template <class T>
std::optional<T> parseText(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    return T::fromJson(*v);
}

}  // namespace

// ---- DensityAnalysis ------------------------------------------------------

std::optional<DensityAnalysis> DensityAnalysis::fromJson(const bj::value& v) {
    const bj::object* o = v.if_object();
    if (!o) return std::nullopt;
    DensityAnalysis a;
    FieldReader r(*o);
    r.required("base", a.base, asFloatArray);
    r.required("ctrlX", a.ctrlX, asFloatRows);
    r.required("ctrlY", a.ctrlY, asFloatRows);
    r.required("bp", a.bp, asFloat);
    r.required("wp", a.wp, asFloat);
    r.optional("labPcts", a.labPcts, asFloatRows);
    r.optional("medChroma", a.medChroma, asFloat);
    if (!r.ok()) return std::nullopt;
    return a;
}

bj::value DensityAnalysis::toJson() const {
    bj::object o;
    o["base"] = floatArray(base);
    o["ctrlX"] = floatRows(ctrlX);
    o["ctrlY"] = floatRows(ctrlY);
    o["bp"] = floatValue(bp);
    o["wp"] = floatValue(wp);
    if (labPcts) o["labPcts"] = floatRows(*labPcts);
    if (medChroma) o["medChroma"] = floatValue(*medChroma);
    return o;
}

bool DensityAnalysis::appendJson(std::string& out) const {
    out += "{\"base\":";
    if (!appendFloats(out, base)) return false;
    out += ",\"ctrlX\":";
    if (!appendRows(out, ctrlX)) return false;
    out += ",\"ctrlY\":";
    if (!appendRows(out, ctrlY)) return false;
    out += ",\"bp\":";
    if (!appendFloat(out, bp)) return false;
    out += ",\"wp\":";
    if (!appendFloat(out, wp)) return false;
    if (labPcts) {
        out += ",\"labPcts\":";
        if (!appendRows(out, *labPcts)) return false;
    }
    if (medChroma) {
        out += ",\"medChroma\":";
        if (!appendFloat(out, *medChroma)) return false;
    }
    out += '}';
    return true;
}

std::optional<DensityAnalysis> DensityAnalysis::parse(std::string_view text) { return parseText<DensityAnalysis>(text); }
std::optional<std::string> DensityAnalysis::serialize() const { return json::write(toJson()); }

// ---- DensityConvParams ----------------------------------------------------

namespace {
// The eighteen fields in declaration order, for reading and writing alike.
template <class P, class F>
void eachConvField(P& p, F&& f) {
    f("exposure", p.exposure);
    f("red", p.red);
    f("blue", p.blue);
    f("warmth", p.warmth);
    f("profile", p.profile);
    f("lab", p.lab);
    f("vib", p.vib);
    f("sky", p.sky);
    f("contrast", p.contrast);
    f("shadows", p.shadows);
    f("highlights", p.highlights);
    f("rangoAltas", p.rangoAltas);
    f("baseR", p.baseR);
    f("baseG", p.baseG);
    f("baseB", p.baseB);
    f("bn", p.bn);
    f("bnFiltro", p.bnFiltro);
    f("sombrasMagenta", p.sombrasMagenta);
}
}  // namespace

std::optional<DensityConvParams> DensityConvParams::fromJson(const bj::value& v) {
    const bj::object* o = v.if_object();
    if (!o) return std::nullopt;
    DensityConvParams p;
    FieldReader r(*o);
    eachConvField(p, [&](std::string_view key, auto& field) {
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::int64_t>)
            r.optional(key, field, asInt);
        else
            r.optional(key, field, asDouble);
    });
    if (!r.ok()) return std::nullopt;
    return p;
}

bj::value DensityConvParams::toJson() const {
    bj::object o;
    eachConvField(*this, [&](std::string_view key, const auto& field) { o[key] = field; });
    return o;
}

std::optional<DensityConvParams> DensityConvParams::parse(std::string_view text) { return parseText<DensityConvParams>(text); }
std::optional<std::string> DensityConvParams::serialize() const { return json::write(toJson()); }

// ---- RollReference, PooledColor, EmulsionProfile --------------------------

std::optional<RollReference> RollReference::fromJson(const bj::value& v) {
    const bj::object* o = v.if_object();
    if (!o) return std::nullopt;
    RollReference ref;
    FieldReader r(*o);
    r.required("analysis", ref.analysis, asAnalysis);
    r.required("syncExposure", ref.syncExposure, asBool);
    r.required("refPhotoId", ref.refPhotoId, asString);
    r.required("refName", ref.refName, asString);
    if (!r.ok()) return std::nullopt;
    return ref;
}

bj::value RollReference::toJson() const {
    bj::object o;
    o["analysis"] = analysis.toJson();
    o["syncExposure"] = syncExposure;
    o["refPhotoId"] = refPhotoId;
    o["refName"] = refName;
    return o;
}

bool RollReference::appendJson(std::string& out) const {
    out += "{\"analysis\":";
    if (!analysis.appendJson(out)) return false;
    out += syncExposure ? ",\"syncExposure\":true" : ",\"syncExposure\":false";
    out += ",\"refPhotoId\":";
    appendString(out, refPhotoId);
    out += ",\"refName\":";
    appendString(out, refName);
    out += '}';
    return true;
}

bool PooledColor::hasColorShape() const {
    if (devN.size() < 3) return false;
    for (int c = 0; c < 3; ++c)
        if (devN[c].size() < std::size_t(K)) return false;
    return true;
}

std::optional<PooledColor> PooledColor::fromJson(const bj::value& v) {
    const bj::object* o = v.if_object();
    if (!o) return std::nullopt;
    PooledColor pc;
    FieldReader r(*o);
    r.required("ratioR", pc.ratioR, asFloat);
    r.required("ratioB", pc.ratioB, asFloat);
    r.required("devN", pc.devN, asFloatRows);
    r.required("n", pc.n, asInt);
    if (!r.ok()) return std::nullopt;
    return pc;
}

bj::value PooledColor::toJson() const {
    bj::object o;
    o["ratioR"] = floatValue(ratioR);
    o["ratioB"] = floatValue(ratioB);
    o["devN"] = floatRows(devN);
    o["n"] = n;
    return o;
}

std::optional<EmulsionProfile> EmulsionProfile::fromJson(const bj::value& v) {
    const bj::object* o = v.if_object();
    if (!o) return std::nullopt;
    EmulsionProfile p;
    FieldReader r(*o);
    r.required("name", p.name, asString);
    r.required("analysis", p.analysis, asAnalysis);
    r.required("syncExposure", p.syncExposure, asBool);
    if (!r.ok()) return std::nullopt;
    return p;
}

bj::value EmulsionProfile::toJson() const {
    bj::object o;
    o["name"] = name;
    o["analysis"] = analysis.toJson();
    o["syncExposure"] = syncExposure;
    return o;
}

// ---- whole files ----------------------------------------------------------

namespace {
template <class T>
std::optional<std::unordered_map<std::string, T>> mapFromJson(const bj::value& v) {
    const bj::object* o = v.if_object();
    if (!o) return std::nullopt;
    std::unordered_map<std::string, T> out;
    for (const auto& kv : *o) {
        auto rec = T::fromJson(kv.value());
        if (!rec) return std::nullopt;
        out[std::string(kv.key())] = std::move(*rec);
    }
    return out;
}
template <class T>
bj::value mapToJson(const std::unordered_map<std::string, T>& m) {
    bj::object o;
    for (const auto& [k, rec] : m) o[k] = rec.toJson();
    return o;
}
}  // namespace

std::optional<RollRefMap> rollRefsFromJson(const bj::value& v) { return mapFromJson<RollReference>(v); }
bj::value rollRefsToJson(const RollRefMap& m) { return mapToJson(m); }
std::optional<RollColorMap> rollColorsFromJson(const bj::value& v) { return mapFromJson<PooledColor>(v); }
bj::value rollColorsToJson(const RollColorMap& m) { return mapToJson(m); }

std::optional<std::vector<EmulsionProfile>> emulsionProfilesFromJson(const bj::value& v) {
    const bj::array* a = v.if_array();
    if (!a) return std::nullopt;
    std::vector<EmulsionProfile> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        auto p = EmulsionProfile::fromJson(e);
        if (!p) return std::nullopt;
        out.push_back(std::move(*p));
    }
    return out;
}

bj::value emulsionProfilesToJson(const std::vector<EmulsionProfile>& profiles) {
    bj::array a;
    a.reserve(profiles.size());
    for (const auto& p : profiles) a.push_back(p.toJson());
    return a;
}

}  // namespace orv::engine
