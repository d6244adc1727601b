#pragma once
// The word rules of the catalog search: how a folded text splits into words,
// which words are filler, the plural forms a word stands for, and when a
// query word matches a list of words. Every text here is already folded
// (platform::foldForSearch); lengths are user-perceived characters.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library::search {

// The pieces of `folded` between code points that are not letters, marks or
// numbers, empty pieces dropped, in order.
std::vector<std::string> palabras(std::string_view folded);
// Calls `piece(begin, length)` for each word of `folded` (byte offsets).
template <class Piece>
void forEachWord(std::string_view folded, Piece&& piece);

// The 43 filler words of Spanish and English, folded.
bool esPalabraVacia(std::string_view folded);

// A word with its length in characters, counted once, or kUncounted: then
// it is counted only where the rules need it (rarely: plural forms).
inline constexpr std::size_t kUncounted = SIZE_MAX;
struct Word {
    std::string_view text;
    std::size_t chars = kUncounted;
};
Word wordOf(std::string_view folded);
// Plain ASCII: every byte is one character.
bool isAscii(std::string_view s);

// The one to three forms of a word: itself; without a final "s" when it is
// longer than 3 characters; without a final "es" when longer than 4.
// Views into the word.
struct Forms {
    std::array<std::string_view, 3> form{};
    int n = 0;
    bool shares(const Forms& other) const;
};
Forms formasDe(const Word& w);
std::vector<std::string> formasDe(std::string_view folded);

// Whether query word `w` (with its forms `f`) matches one of `words`: equal,
// a prefix of it when `w` is longer than 3 characters, or sharing a form.
bool palabraCasa(const Word& w, const Forms& f, const Word& v);
bool palabraCasa(const std::vector<std::string>& words, std::string_view w, const std::vector<std::string>& forms);

// Implementation of the template.
std::size_t codePointAt(std::string_view s, std::size_t i, char32_t& cp);
bool isWordCodePoint(char32_t cp);

template <class Piece>
void forEachWord(std::string_view s, Piece&& piece) {
    std::size_t start = 0, i = 0;
    bool inWord = false;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t len;
        bool word;
        if (b < 0x80) {
            len = 1;
            word = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        } else {
            len = codePointAt(s, i, cp);
            word = isWordCodePoint(cp);
        }
        if (word && !inWord) start = i;
        if (!word && inWord) piece(start, i - start);
        inWord = word;
        i += len;
    }
    if (inWord) piece(start, s.size() - start);
}

}  // namespace orv::library::search
