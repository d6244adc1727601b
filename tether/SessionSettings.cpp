/*
 * Keeps the session's settings as one shared immutable set and turns the page's session-parameters
 * message into its fields. Every JSON value is coerced rather than rejected: numbers of any JSON
 * kind become doubles, anything else counts as 0 or is skipped, and non-finite numbers never reach
 * the settings. applySessionParams replaces the conversion and edits whole, but touches crop and
 * quarter turns only when the message names them.
 */
#include "tether/SessionSettings.h"

#include <cmath>
#include <limits>

#include "platform/json.h"
#include "platform/sanitize.h"
#include "platform/unicode.h"

namespace bj = boost::json;

namespace orv::tether {

// The pointer is copied under readMu_, and update swaps it under the same lock, so a reader holds
// either the old set or the new one, never a mix.
std::shared_ptr<const TetherSettings> SessionSettings::snapshot() const {
    std::lock_guard lk(readMu_);
    return current_;
}

namespace {

// Any JSON number as a double; 0 for anything else (a string "5" included).
double numberOr0(const bj::object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end()) return 0;
    const bj::value& v = it->value();
    // A non-finite double counts as 0, like a member that is missing.
    if (v.is_double()) return std::isfinite(v.get_double()) ? v.get_double() : 0;
    if (v.is_int64()) return double(v.get_int64());
    if (v.is_uint64()) return double(v.get_uint64());
    return 0;
}

std::int64_t truncatedOr0(const bj::object& o, std::string_view key) {
    // Truncation goes toward zero: 3.9 gives 3 and -2.7 gives -2.
    const double d = std::trunc(numberOr0(o, key));
    // Outside int64 the value is no usable setting; 0 like a missing member.
    if (!(std::fabs(d) < 9.2e18)) return 0;
    return std::int64_t(d);
}

engine::DensityConvParams convFrom(const bj::object* conv) {
    engine::DensityConvParams p;
    if (!conv) return p;
    const bj::object& c = *conv;
    p.exposure = numberOr0(c, "exposure");
    p.red = numberOr0(c, "red");
    p.blue = numberOr0(c, "blue");
    p.warmth = numberOr0(c, "warmth");
    p.lab = numberOr0(c, "lab");
    p.vib = numberOr0(c, "vib");
    p.sky = numberOr0(c, "sky");
    p.contrast = numberOr0(c, "contrast");
    p.shadows = numberOr0(c, "shadows");
    p.highlights = numberOr0(c, "highlights");
    p.rangoAltas = numberOr0(c, "rangoAltas");
    p.bn = numberOr0(c, "bn");
    // These two are whole numbers; 2.9 gives 2.
    p.profile = truncatedOr0(c, "profile");
    p.bnFiltro = truncatedOr0(c, "bnFiltro");
    return p;  // baseR/G/B and sombrasMagenta stay 0
}

adjust::EditParams editParamsFrom(const std::string& text) {
    adjust::EditParams out;
    // Text that does not parse, or is not an object, gives empty params.
    auto v = json::parse(text);
    if (!v || !v->is_object()) return out;
    for (const auto& m : v->as_object()) {
        const bj::value& x = m.value();
        double d;
        // Strings, booleans and nested values are skipped rather than set to 0.
        if (x.is_double()) d = x.get_double();
        else if (x.is_int64()) d = double(x.get_int64());
        else if (x.is_uint64()) d = double(x.get_uint64());
        else continue;
        if (std::isfinite(d)) out[std::string(m.key())] = d;
    }
    return out;
}

}  // namespace

void applySessionParams(TetherSettings& s, const bj::object& message) {
    auto conv = message.find("conv");
    // A missing or non-object "conv" gives neutral defaults, not the previous settings.
    s.conv = convFrom(conv != message.end() && conv->value().is_object() ? &conv->value().get_object() : nullptr);

    auto edits = message.find("edits");
    // A capture keeps these edits: the develop view's aids to the eye stay out.
    s.edits = edits != message.end() && edits->value().is_string()
                  ? platform::editsTextWithoutViewAids(std::string(edits->value().get_string()))
                  : "";
    // Parsed from the filtered text, so the numbers match the edits a capture keeps.
    s.editParams = editParamsFrom(s.edits);

    // With no "crop" member the previous crop stays. A present member is cleared first and is set
    // again only when it is valid.
    if (auto crop = message.find("crop"); crop != message.end()) {
        s.crop.reset();
        if (crop->value().is_array()) {
            std::vector<double> numbers;
            bool allNumbers = true;
            for (const auto& e : crop->value().get_array()) {
                if (!e.is_number()) { allNumbers = false; break; }
                const double d = e.to_number<double>();
                // A non-finite number would make every record that carries
                // the crop unwritable; such a crop is no crop.
                if (!std::isfinite(d)) { allNumbers = false; break; }
                numbers.push_back(d);
            }
            // For example, [0.1, 0.1, 0.8, 0.8] is kept, while three numbers or any string leaves
            // no crop. A fifth entry (degrees) is kept as given.
            if (allNumbers && numbers.size() >= 4) s.crop = std::move(numbers);
        }
    }

    if (auto r = message.find("rotate90"); r != message.end() && r->value().is_number()) {
        const double d = std::trunc(r->value().to_number<double>());
        // The mask works on two's complement, so -1 gives 3 quarter turns and 5 gives 1.
        if (std::fabs(d) < 9.2e18) s.rotate = int(std::int64_t(d) & 3);
    }
}

std::string rollName(std::string_view text) {
    std::string t = platform::trimWhitespace(text);
    // Text of only spaces also gives the default roll.
    return t.empty() ? std::string(kDefaultRoll) : t;
}

}  // namespace orv::tether
