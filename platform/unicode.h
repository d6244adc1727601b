#pragma once
// Unicode helpers on ICU, for texts that are UTF-8 throughout the program.
// "Characters" here are user-perceived characters (grapheme clusters).
// Invalid UTF-8 is read as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::platform {

std::size_t graphemeCount(std::string_view utf8);
// The first `n` user-perceived characters of `utf8`.
std::string firstGraphemes(std::string_view utf8, std::size_t n);
// The longest run of whole user-perceived characters from the start of
// `utf8` that fits in `maxBytes` bytes (so never a character cut in two).
std::string firstGraphemesWithin(std::string_view utf8, std::size_t maxBytes);

// Letter or number in the Unicode sense, of any script.
bool isLetterOrNumber(char32_t cp);
// Unicode white space or line break (includes U+0085, U+2028, U+2029).
bool isWhitespaceOrNewline(char32_t cp);

// Lower case with the root locale (the same on every machine).
std::string toLowerCase(std::string_view utf8);
// Upper case by the root locale's full mapping (ß becomes SS).
std::string toUpperCase(std::string_view utf8);

// Folds case and accents for comparing words: NFD, non-spacing marks (Mn)
// dropped, full case folding, NFC. "Niño", "NIÑO" and "Nin\u0303o" all give
// "nino". Plain ASCII takes a fast path with the same result.
std::string foldForSearch(std::string_view utf8);
// Without diacritics: decomposed (NFD), nonspacing marks dropped, then
// composed again (NFC). "Grün" → "Grun". For comparing words typed with or
// without accents.
std::string removeDiacritics(std::string_view utf8);

// Trims white space and line breaks at both ends.
std::string trimWhitespace(std::string_view utf8);

// Length in user-perceived characters is at most `n`.
inline bool atMostGraphemes(std::string_view utf8, std::size_t n) { return graphemeCount(utf8) <= n; }

// Appends the UTF-8 form of `cp` to `out`.
void appendUtf8(std::string& out, char32_t cp);

// A new random (version 4) UUID in upper-case standard form (36 characters).
std::string newUuid();

}  // namespace orv::platform
