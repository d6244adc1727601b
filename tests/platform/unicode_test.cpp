/*
 * Checks the Unicode helpers against fixed examples: counting and taking user-perceived
 * characters, lower-casing, whitespace trimming, the letter-or-number class, random upper-case
 * version-4 ids and diacritic removal. Each case streams its input on failure.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace orv::platform;

// A CR LF pair, a letter with its combining accent, a flag pair and a ZWJ-joined sequence each
// count as one character, and taking two keeps each of them whole.
TEST(Unicode, GraphemesAreUserPerceivedCharacters) {
    struct Case { std::string text; std::size_t count; std::string first2; };
    const Case cases[] = {
        {"", 0, ""},
        {"abc", 3, "ab"},
        {"a\r\nb", 3, "a\r\n"},
        {"\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9t"},                          // composed é
        {"e\xCC\x81t", 2, "e\xCC\x81t"},                                // e + combining acute
        {"\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8!", 2, "\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8!"},  // flag ES
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7x", 2, "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7x"},  // ZWJ
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
        EXPECT_EQ(firstGraphemes(c.text, 2), c.first2) << c.text;
    }
}

TEST(Unicode, LowerTrimAndClasses) {
    EXPECT_EQ(toLowerCase("GL_ES"), "gl_es");
    EXPECT_EQ(toLowerCase("ÑANDÚ Σ"), "ñandú σ");
    // Only byte lengths are compared, so the check pins the expansion to a base letter plus a
    // mark, not the exact bytes.
    EXPECT_EQ(toLowerCase("İ").size(), std::string("i\xCC\x87").size());  // root locale, not Turkish
    EXPECT_EQ(trimWhitespace(" \t\n a b \r\n\xE2\x80\xA8"), "a b");
    EXPECT_EQ(trimWhitespace("\xC2\xA0x\xC2\xA0"), "x");   // no-break space
    EXPECT_EQ(trimWhitespace("   "), "");
    struct Case { char32_t cp; bool alnum; };
    // The combining accent U+0301 counts as a letter or number here, while the euro sign and the
    // punctuation do not.
    const Case cases[] = {{U'a', true}, {U'Ñ', true}, {U'写', true}, {U'٣', true}, {U'-', false},
                          {U'/', false}, {U' ', false}, {0x0301, true}, {U'€', false}};
    for (const auto& c : cases) EXPECT_EQ(isLetterOrNumber(c.cp), c.alnum) << uint32_t(c.cp);
}

// Checks 100 ids for dashes at 8, 13, 18 and 23, a 4 at 14, one of 8, 9, A or B at 19, upper-case
// hex only, and no repeats.
TEST(Unicode, NewUuidIsUpperCaseVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string u = newUuid();
        ASSERT_EQ(u.size(), 36u);
        for (int k : {8, 13, 18, 23}) EXPECT_EQ(u[k], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos);
        EXPECT_EQ(u.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Accents go from composed and decomposed input alike; other characters stay as they were.
TEST(Unicode, RemoveDiacriticsKeepsBaseLettersComposed) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Grün", "Grun"},
        {"Gru\xcc\x88n", "Grun"},            // already decomposed
        {"Púrpura Ñandú", "Purpura Nandu"},
        {"ﬁ façade", "ﬁ facade"},             // a ligature is not a diacritic
        {"Ελληνικά", "Ελληνικα"},
        {"plain", "plain"},
        {"", ""},
        {"\xff", "\xEF\xBF\xBD"},             // invalid UTF-8 reads as U+FFFD
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(orv::platform::removeDiacritics(in), out) << in;
}
