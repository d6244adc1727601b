#include "platform/json.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

namespace bj = boost::json;

TEST(JsonWriter, EscapesAndReplacesInvalidUtf8) {
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nbreak", R"("line\nbreak")"},
        {std::string("\x01", 1), R"("\u0001")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\xE2\x80\xA8", R"("\u2028")"},
        {"\xE2\x80\xA9", R"("\u2029")"},
        {"bad\xFFtail", "\"bad\xEF\xBF\xBDtail\""},
        {"\xC3\xB1", "\"\xC3\xB1\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},               // overlong "/"
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // lone surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},         // truncated at the end
        {"\xF0\x9F\x8E\x9E", "\"\xF0\x9F\x8E\x9E\""},                 // four-byte character kept
    };
    for (const auto& c : cases) {
        auto s = orv::json::write(bj::value(c.in));
        ASSERT_TRUE(s) << c.in;
        EXPECT_EQ(*s, c.out);
        EXPECT_TRUE(orv::json::isValidUtf8(*s));
        EXPECT_TRUE(orv::json::parse(*s)) << *s;
    }
}

TEST(JsonWriter, RefusesNonFiniteNumbersAnywhereAndKeepsDoublesApart) {
    const bj::value refused[] = {
        bj::value(NAN), bj::array{1, INFINITY}, bj::object{{"a", bj::object{{"b", -INFINITY}}}},
        bj::object{{"ok", true}, {"list", bj::array{1.0, 2.0, NAN}}},
    };
    for (const auto& v : refused) EXPECT_FALSE(orv::json::write(v));
    EXPECT_EQ(*orv::json::write(bj::object{{"i", 2}, {"d", 2.0}, {"h", 0.5}}), R"({"i":2,"d":2.0,"h":0.5})");
    EXPECT_EQ(*orv::json::write(bj::value(std::uint64_t(18446744073709551615ULL))), "18446744073709551615");
    EXPECT_EQ(*orv::json::write(bj::value(1e300)), "1e+300");
}

TEST(JsonWriter, NumbersIgnoreTheLocale) {
    // A decimal comma locale must not leak into replies.
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 locale not installed";
    EXPECT_EQ(*orv::json::write(bj::array{0.5, -1234.25, 1e-7}), "[0.5,-1234.25,1e-07]");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(JsonUtf8, ValidityTable) {
    struct Case { std::string in; bool valid; };
    const Case cases[] = {
        {"", true}, {"plain", true}, {"\xC3\xA9", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
        {"\xC3", false}, {"\x80", false}, {"\xC1\xBF", false}, {"\xED\xBF\xBF", false}, {"\xF8\x88\x80\x80\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orv::json::isValidUtf8(c.in), c.valid) << c.in;
        EXPECT_TRUE(orv::json::isValidUtf8(orv::json::sanitizeUtf8(c.in)));
        if (c.valid) { EXPECT_EQ(orv::json::sanitizeUtf8(c.in), c.in); }
    }
}

TEST(JsonParse, RejectsBrokenTextAndKeepsIntegersApart) {
    EXPECT_FALSE(orv::json::parse("{"));
    EXPECT_FALSE(orv::json::parse("not json"));
    auto v = orv::json::parse(R"({"a":2,"b":2.0})");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->at("a").is_int64());
    EXPECT_TRUE(v->at("b").is_double());
}
