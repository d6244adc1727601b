/*
 * Carries out the word rules of the catalog search. The header's forEachWord calls codePointAt and
 * isWordCodePoint on non-ASCII bytes to split folded text into words. palabraCasa first tries
 * cheap tests (equality, prefix, lengths, shared head) and only then builds the candidate's forms
 * with formasDe and compares them through Forms::shares. Forms holds views, so the texts it was
 * made from must outlive it.
 */
#include "library/search/SearchWords.h"

#include <algorithm>
#include <cstring>
#include <unicode/utf8.h>
#include <unordered_set>

#include "platform/unicode.h"

namespace orv::library::search {

std::size_t codePointAt(std::string_view s, std::size_t i, char32_t& cp) {
    int32_t j = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(s.data(), j, static_cast<int32_t>(s.size()), c);
    // A malformed sequence gives a negative value and reads as U+FFFD; U8_NEXT still moves past at
    // least one byte, so the caller's loop always advances.
    cp = c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    return static_cast<std::size_t>(j) - i;
}

bool isWordCodePoint(char32_t cp) { return platform::isLetterOrNumber(cp); }

std::vector<std::string> palabras(std::string_view folded) {
    std::vector<std::string> out;
    forEachWord(folded, [&](std::size_t b, std::size_t n) { out.emplace_back(folded.substr(b, n)); });
    return out;
}

bool esPalabraVacia(std::string_view folded) {
    static const std::unordered_set<std::string_view> palabrasVacias = {
        "de",     "del",    "la",     "las",      "el",       "los",    "lo",    "un",      "una",
        "unos",   "unas",   "y",      "e",        "o",        "u",      "en",    "con",     "por",
        "para",   "a",      "al",     "sin",      "sobre",    "foto",   "fotos", "imagen",  "imagenes",
        "the",    "an",     "of",     "in",       "on",       "with",   "and",   "or",      "at",
        "to",     "photo",  "photos", "picture",  "pictures", "image",  "images"};
    return palabrasVacias.count(folded) != 0;
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

Word wordOf(std::string_view folded) {
    // ASCII is counted by bytes; any other text is counted by graphemes, which costs more.
    return {folded, isAscii(folded) ? folded.size() : platform::graphemeCount(folded)};
}

Forms formasDe(const Word& w) {
    Forms f;
    f.form[f.n++] = w.text;
    // A word of at most 3 bytes has at most 3 characters: no count needed.
    if (w.text.size() <= 3 || !w.text.ends_with('s')) return f;
    // The count is made here only when the word came in uncounted. Example: "flores" gives
    // "flores", "flore" and "flor", while "fotos" gives "fotos" and "foto".
    const std::size_t chars = w.chars != kUncounted ? w.chars : platform::graphemeCount(w.text);
    if (chars > 3) f.form[f.n++] = w.text.substr(0, w.text.size() - 1);
    if (chars > 4 && w.text.ends_with("es")) f.form[f.n++] = w.text.substr(0, w.text.size() - 2);
    return f;
}

std::vector<std::string> formasDe(std::string_view folded) {
    const Forms f = formasDe(wordOf(folded));
    return {f.form.begin(), f.form.begin() + f.n};
}

bool Forms::shares(const Forms& other) const {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < other.n; ++j)
            if (form[i] == other.form[j]) return true;
    return false;
}

bool palabraCasa(const Word& w, const Forms& f, const Word& v) {
    if (v.text == w.text) return true;
    if (w.chars > 3 && v.text.starts_with(w.text)) return true;
    // A shared form is a prefix of both words at most two bytes shorter than
    // either: words whose lengths or beginnings differ more share none.
    const std::size_t a = v.text.size(), b = w.text.size();
    if (a > b + 2 || b > a + 2) return false;
    // Example: query "flores" against "flor": the sizes are 6 and 4 (a difference of 2), the
    // shared head "fl" matches, and the forms of "flor" ({"flor"}) meet the query's "flor", so it
    // matches.
    const std::size_t head = std::min(a, b) > 2 ? std::min(a, b) - 2 : 0;
    if (head && std::memcmp(v.text.data(), w.text.data(), head) != 0) return false;
    return formasDe(v).shares(f);
}

bool palabraCasa(const std::vector<std::string>& words, std::string_view w, const std::vector<std::string>& forms) {
    const Word qw = wordOf(w);
    Forms f;
    for (const auto& s : forms)
        if (f.n < 3) f.form[f.n++] = s;
    for (const auto& v : words)
        if (palabraCasa(qw, f, Word{v})) return true;
    return false;
}

}  // namespace orv::library::search
