/*
 * Holds the tables of plain and indexed edit keys, each with its neutral value and step number,
 * and the readers that turn a stored number into one the pipeline can use. No reader fails; each
 * falls back to a neutral value. readParam and hasParam reject non-finite values and magnitudes
 * above kLargestEditValue. readCount and readRounded check the range before converting to int.
 * editParamsFromJson keeps only the numeric members of a JSON object, so the map holds doubles
 * alone.
 */
#include "adjust/EditParams.h"

#include "platform/json.h"

#include <array>
#include <charconv>
#include <cmath>

namespace orv::adjust {

namespace {

// Each entry is key, neutral value, step number. neutralValue scans it in order, so the first
// matching entry wins. Most neutrals are 0. Exceptions such as pScale 100, temperature 6500 and
// frameWidthV -1 are what a missing key reads as.
constexpr EditKey kKeys[] = {
    {"dustAuto", 0, 1}, {"healCount", 0, 1}, {"healFeather", 0, 1}, {"healOpacity", 0, 1},
    {"redeyeCount", 0, 1},
    {"hairAuto", 0, 2}, {"hairMode", 0, 2}, {"hairShow", 0, 2}, {"hairExCount", 0, 2},
    {"hairInCount", 0, 2},
    {"pVertical", 0, 3}, {"pHorizontal", 0, 3}, {"pRotate", 0, 3}, {"pAspect", 0, 3},
    {"pScale", 100, 3}, {"pOffsetX", 0, 3}, {"pOffsetY", 0, 3}, {"pDistortion", 0, 3},
    {"pConstrain", 0, 3},
    {"tonoV", 0, 4}, {"altas", 0, 4},
    {"exposure", 0, 5},
    {"brightness", 0, 6}, {"contrast", 0, 6}, {"saturation", 0, 6},
    {"highlights", 0, 7}, {"shadows", 0, 7},
    {"whites", 0, 8}, {"blacks", 0, 8},
    {"temperature", 6500, 10}, {"tint", 0, 10},
    {"ccC", 0, 11}, {"ccM", 0, 11}, {"ccY", 0, 11}, {"ccD", 0, 11}, {"ccK", 0, 11},
    {"ccS", 0, 11}, {"ccSh", 0, 11}, {"ccHi", 0, 11}, {"ccSp", 0, 11},
    {"piel", 0, 12},
    {"recovery", 0, 13},
    {"hsl_red_h", 0, 16}, {"hsl_red_s", 0, 16}, {"hsl_red_l", 0, 16},
    {"hsl_orange_h", 0, 16}, {"hsl_orange_s", 0, 16}, {"hsl_orange_l", 0, 16},
    {"hsl_yellow_h", 0, 16}, {"hsl_yellow_s", 0, 16}, {"hsl_yellow_l", 0, 16},
    {"hsl_green_h", 0, 16}, {"hsl_green_s", 0, 16}, {"hsl_green_l", 0, 16},
    {"hsl_aqua_h", 0, 16}, {"hsl_aqua_s", 0, 16}, {"hsl_aqua_l", 0, 16},
    {"hsl_blue_h", 0, 16}, {"hsl_blue_s", 0, 16}, {"hsl_blue_l", 0, 16},
    {"hsl_purple_h", 0, 16}, {"hsl_purple_s", 0, 16}, {"hsl_purple_l", 0, 16},
    {"hsl_magenta_h", 0, 16}, {"hsl_magenta_s", 0, 16}, {"hsl_magenta_l", 0, 16},
    {"vibrance", 0, 17},
    {"clarity", 0, 18}, {"texture", 0, 18},
    {"dehaze", 0, 19},
    {"whiteClip", 0, 20}, {"blackClip", 0, 20},
    {"sharpness", 0, 21}, {"noiseReduction", 0, 21}, {"colorNoise", 0, 21},
    {"edgeFix", 0, 22}, {"efL", 0, 22}, {"efR", 0, 22}, {"efT", 0, 22}, {"efB", 0, 22},
    {"efLw", 0.2, 22}, {"efRw", 0.2, 22}, {"efTw", 0.2, 22}, {"efBw", 0.2, 22},
    {"vignette", 0, 23},
    {"grain", 0, 24},
    {"maskCount", 0, 25},
    {"showClipping", 0, 26},
    {"healVis", 0, 28},
    {"frameStyle", 0, 29}, {"frameColR", 0, 29}, {"frameColG", 0, 29}, {"frameColB", 0, 29},
    {"frameWidth", 3, 29}, {"frameWidthV", -1, 29}, {"frameRound", 0, 29}, {"frameNum", 0, 29},
    {"frameInicio", 0, 29}, {"frameVelado", 0, 29}, {"frameNombre", 0, 29},
};

// Stroke counts have no stated limit; this bounds the work a damaged record
// can ask for.
constexpr int kMaxIndexed = 100000;

// Each row is prefix, field, count key, cap and step. The curve families cm, cr, cg and cb have no
// count key and five points, 0 to 4. Masks are capped at 20, red-eye at 64, heal at 1500 and hair
// strokes at kMaxIndexed.
constexpr IndexedEditKey kIndexed[] = {
    {"heal", "x", "healCount", 1500, 1}, {"heal", "y", "healCount", 1500, 1},
    {"heal", "r", "healCount", 1500, 1}, {"heal", "s", "healCount", 1500, 1},
    {"heal", "dx", "healCount", 1500, 1}, {"heal", "dy", "healCount", 1500, 1},
    {"heal", "a", "healCount", 1500, 1}, {"heal", "v", "healCount", 1500, 1},
    {"heal", "m", "healCount", 1500, 1},
    {"redeye", "x", "redeyeCount", 64, 1}, {"redeye", "y", "redeyeCount", 64, 1},
    {"redeye", "r", "redeyeCount", 64, 1},
    {"hairEx", "x", "hairExCount", kMaxIndexed, 2}, {"hairEx", "y", "hairExCount", kMaxIndexed, 2},
    {"hairIn", "x", "hairInCount", kMaxIndexed, 2}, {"hairIn", "y", "hairInCount", kMaxIndexed, 2},
    {"cm", "x", "", 5, 14}, {"cm", "y", "", 5, 14},
    {"cr", "x", "", 5, 15}, {"cr", "y", "", 5, 15},
    {"cg", "x", "", 5, 15}, {"cg", "y", "", 5, 15},
    {"cb", "x", "", 5, 15}, {"cb", "y", "", 5, 15},
    {"mask", "type", "maskCount", 20, 25}, {"mask", "invert", "maskCount", 20, 25},
    {"mask", "exposure", "maskCount", 20, 25}, {"mask", "brightness", "maskCount", 20, 25},
    {"mask", "contrast", "maskCount", 20, 25}, {"mask", "saturation", "maskCount", 20, 25},
    {"mask", "temp", "maskCount", 20, 25}, {"mask", "clarity", "maskCount", 20, 25},
    {"mask", "highlights", "maskCount", 20, 25}, {"mask", "shadows", "maskCount", 20, 25},
    {"mask", "cx", "maskCount", 20, 25}, {"mask", "cy", "maskCount", 20, 25},
    {"mask", "rx", "maskCount", 20, 25}, {"mask", "ry", "maskCount", 20, 25},
    {"mask", "feather", "maskCount", 20, 25}, {"mask", "x0", "maskCount", 20, 25},
    {"mask", "y0", "maskCount", 20, 25}, {"mask", "x1", "maskCount", 20, 25},
    {"mask", "y1", "maskCount", 20, 25}, {"mask", "strokeCount", "maskCount", 20, 25},
};

// Values read through readParam and hasParam must pass this test: NaN, infinities and 2e6 all fail
// and read as neutral.
bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= kLargestEditValue; }

// Curve points default to the identity: point i of five sits at (i/4, i/4).
std::optional<double> curvePointNeutral(std::string_view key) {
    // Matches only prefix, one digit and one field. For example, "cr3y" has size 4, digit '3' and
    // field 'y', giving 0.75, while "cr5y" or "cr3z" fall through to nullopt.
    for (std::string_view prefix : {"cm", "cr", "cg", "cb"}) {
        if (key.size() != prefix.size() + 2 || key.substr(0, prefix.size()) != prefix) continue;
        char digit = key[prefix.size()], field = key[prefix.size() + 1];
        if (digit < '0' || digit > '4' || (field != 'x' && field != 'y')) continue;
        return (digit - '0') * 0.25;
    }
    return std::nullopt;
}

}  // namespace

std::span<const EditKey> editKeys() { return kKeys; }
std::span<const IndexedEditKey> indexedEditKeys() { return kIndexed; }

// Table entries are checked before the curve rule. Unknown keys, including indexed ones like
// heal3x, read as 0.
double neutralValue(std::string_view key) {
    for (const EditKey& k : kKeys)
        if (k.key == key) return k.neutral;
    if (auto c = curvePointNeutral(key)) return *c;
    return 0.0;
}

// Takes the caller's neutral instead of the table's, as for curve point i, whose caller passes
// i*0.25.
double readParam(const EditParams& p, std::string_view key, double neutral) {
    auto it = p.find(key);
    if (it == p.end() || !usable(it->second)) return neutral;
    return it->second;
}

double readParam(const EditParams& p, std::string_view key) {
    auto it = p.find(key);
    if (it == p.end() || !usable(it->second)) return neutralValue(key);
    return it->second;
}

bool hasParam(const EditParams& p, std::string_view key) {
    auto it = p.find(key);
    return it != p.end() && usable(it->second);
}

// This reader ignores kLargestEditValue; maxValue is its only cap. A value of 2.9 reads as 2,
// while -0.5 is rejected as negative and reads as neutral even though it would truncate to 0.
int readCount(const EditParams& p, std::string_view key, int maxValue, int neutral) {
    auto it = p.find(key);
    if (it == p.end()) return neutral;
    double v = it->second;
    if (!std::isfinite(v) || v < 0 || v > double(maxValue)) return neutral;
    return int(std::trunc(v));
}

// The range test is on the rounded value. With a range of 0 to 5, 5.4 rounds to 5 and passes, and
// 5.5 rounds to 6 and reads as neutral.
int readRounded(const EditParams& p, std::string_view key, int minValue, int maxValue, int neutral) {
    auto it = p.find(key);
    if (it == p.end()) return neutral;
    double v = it->second;
    if (!std::isfinite(v)) return neutral;
    double r = std::round(v);  // half away from zero
    if (r < double(minValue) || r > double(maxValue)) return neutral;
    return int(r);
}

// The index is written with std::to_string and no padding: "heal", 12, "x" gives "heal12x".
std::string indexedKey(std::string_view prefix, int i, std::string_view field) {
    std::string s(prefix);
    s += std::to_string(i);
    s += field;
    return s;
}

std::string indexedKey(std::string_view prefix, int i, std::string_view middle, int j,
                       std::string_view field) {
    std::string s = indexedKey(prefix, i, middle);
    s += std::to_string(j);
    s += field;
    return s;
}

// A parse failure or a root that is not an object gives an empty map. Strings, booleans, arrays
// and nested objects are dropped, and integers become doubles.
EditParams editParamsFromJson(std::string_view text) {
    EditParams out;
    auto v = json::parse(text);
    if (!v || !v->is_object()) return out;
    for (const auto& [k, val] : v->as_object()) {
        if (val.is_double()) out[std::string(k)] = val.get_double();
        else if (val.is_int64()) out[std::string(k)] = double(val.get_int64());
        else if (val.is_uint64()) out[std::string(k)] = double(val.get_uint64());
    }
    return out;
}

}  // namespace orv::adjust
