#pragma once
// The edit vocabulary: one photo's edits as numbers, with the neutral value of
// every key and the rules by which the pipeline reads them. A missing key
// means its neutral value; so does a value the pipeline cannot use (not
// finite, or so large that it is no longer a slider position).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::adjust {

// Key to number. Flags are numbers compared with 0.5 or 0; counts are numbers
// read through readCount().
using EditParams = std::map<std::string, double, std::less<>>;

// One plain key of the vocabulary: its neutral value and the pipeline step
// that reads it.
struct EditKey {
    std::string_view key;
    double neutral;
    int step;
};

// One family of indexed keys: prefix, index, field run together
// ("heal3x", "mask2s5x"). `countKey` names the key holding how many entries
// there are and `maxCount` how many of them are ever read.
struct IndexedEditKey {
    std::string_view prefix;
    std::string_view field;
    std::string_view countKey;  // empty when the family has a fixed size
    int maxCount;
    int step;
};

std::span<const EditKey> editKeys();
std::span<const IndexedEditKey> indexedEditKeys();

// The neutral value of a plain key; 0 for keys outside the table.
double neutralValue(std::string_view key);

// Slider positions beyond this magnitude are not positions a page can write;
// they are read as neutral so no step multiplies them into infinities.
inline constexpr double kLargestEditValue = 1e6;

// The value of `key`, or `neutral` when it is missing, not finite or beyond
// kLargestEditValue.
double readParam(const EditParams& p, std::string_view key, double neutral);
// Same with the key's own neutral value.
double readParam(const EditParams& p, std::string_view key);
// True when the key is present with a usable value.
bool hasParam(const EditParams& p, std::string_view key);

// The integer part (towards zero) of a count or index key, or `neutral` when
// the value is missing, not finite, negative or above `maxValue`.
int readCount(const EditParams& p, std::string_view key, int maxValue, int neutral = 0);
// A value rounded half away from zero, as an integer; `neutral` when the value
// is missing, not finite or outside minValue...maxValue.
int readRounded(const EditParams& p, std::string_view key, int minValue, int maxValue, int neutral = 0);

// "heal" 3 "x" -> "heal3x"; "mask" 2 "s" 5 "x" -> "mask2s5x".
std::string indexedKey(std::string_view prefix, int i, std::string_view field);
std::string indexedKey(std::string_view prefix, int i, std::string_view middle, int j,
                       std::string_view field);

// The numeric members of a JSON object text; empty for anything else.
EditParams editParamsFromJson(std::string_view text);

}  // namespace orv::adjust
