#include "platform/json.h"

#include <clocale>
#include <cmath>
#include <optional>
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

// A JavaScript string may hold a lone surrogate, which JSON.stringify writes
// as an escape; the text still reads, with U+FFFD in its place. The escapes
// \udc80..\udcff stand for the single bytes that writeKeepingBytes wrote.
TEST(JsonParse, LoneSurrogatesReadAsReplacementOrTheirByte) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case { const char* text; std::string value; };
    const Case cases[] = {
        {R"("\ud800x")", fffd + "x"},
        {R"("x\ud800")", "x" + fffd},
        {R"("\ude00")", fffd},
        {R"("\ud800\ud800")", fffd + fffd},
        {R"("\ud800\u0041")", fffd + "A"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                  // a pair is one character
        {R"("\ud800\ud83d\ude00\udfff")", fffd + "\xF0\x9F\x98\x80" + fffd},
        {R"("\\ud800")", "\\ud800"},                               // an escaped backslash, no escape
        {R"("\udcff\udc80")", "\xFF\x80"},
        {R"("\udc7f")", fffd},                                     // below the byte range
        {R"("\udd00")", fffd},                                     // above it
    };
    for (const auto& c : cases) {
        auto v = orv::json::parse(c.text);
        ASSERT_TRUE(v && v->is_string()) << c.text;
        EXPECT_EQ(std::string(v->get_string()), c.value) << c.text;
    }
    // Mended inside keys and nested values too; other faults still refuse.
    auto v = orv::json::parse(R"({"k\udc00":[{"m":"\ud800"}]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(std::string(v->at("k" + fffd).at(0).at("m").as_string()), fffd);
    EXPECT_FALSE(orv::json::parse(R"({"m":"\ud800",})"));
    EXPECT_FALSE(orv::json::parse(R"("\ud80")"));
}

TEST(JsonParse, BytesThatAreNotUtf8SurviveTheTripThroughThePage) {
    const std::string names[] = {"/fotos/a\xFF.jpg", "/fotos/\xC3\xB1/b\xE9\x80.tif", "/fotos/\xC3(", "plain"};
    bj::array list;
    for (const auto& n : names) list.emplace_back(n);
    auto text = orv::json::writeKeepingBytes(list);
    ASSERT_TRUE(text);
    EXPECT_TRUE(orv::json::isValidUtf8(*text));  // a page text: escapes only
    EXPECT_NE(text->find(R"(a\udcff.jpg)"), std::string::npos);
    EXPECT_NE(text->find("\xC3\xB1"), std::string::npos);  // valid letters stay letters
    auto back = orv::json::parse(*text);
    ASSERT_TRUE(back && back->is_array());
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(std::string(back->as_array()[i].as_string()), names[i]);
    // The ordinary writer still replaces them.
    EXPECT_EQ(*orv::json::write(bj::value("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

// Every writer keeps the bytes when asked: appending (the catalog's records)
// and the pretty layout (folders.json) read back to the same names.
TEST(JsonWriter, EveryWriterKeepsBytesWhenAsked) {
    const bj::object names{{"r\xE9", bj::array{"/fotos/lat\xE9.tif", "\xC3\xB1"}}, {"ok", "b\xFF\x80"}};
    std::string appended;
    ASSERT_TRUE(orv::json::appendTo(appended, names, orv::json::Bytes::keep));
    const std::optional<std::string> texts[] = {
        appended,
        orv::json::write(names, orv::json::Bytes::keep),
        orv::json::writePretty(names, orv::json::Bytes::keep),
    };
    for (const auto& text : texts) {
        ASSERT_TRUE(text);
        EXPECT_TRUE(orv::json::isValidUtf8(*text)) << *text;
        EXPECT_NE(text->find(R"(lat\udce9.tif)"), std::string::npos) << *text;
        EXPECT_EQ(orv::json::parse(*text), bj::value(names)) << *text;
    }
}

// A key named twice in any object makes a text unreadable to the readers of
// our files; the same key in different objects, and colons or quotes inside
// strings, do not. What reads is the very value the plain reader gives.
TEST(JsonParse, UniqueKeysRefuseAKeyNamedTwice) {
    // An object of `n` members k0..k(n-1), then `extra`.
    auto many = [](int n, const std::string& extra = "") {
        std::string t = "{";
        for (int i = 0; i < n; ++i) t += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
        return t + extra + "}";
    };
    // Longer than the reader's own buffer, and one key spelt with escapes.
    const std::string longKey = std::string(20000, 'a') + "z";
    std::string escapedLongKey;
    for (int i = 0; i < 20000; ++i) escapedLongKey += "\\u0061";
    escapedLongKey += "z";
    auto nested = [](int depth, const std::string& inner) {
        std::string t;
        for (int i = 0; i < depth; ++i) t += R"({"a":)";
        return t + inner + std::string(std::size_t(depth), '}');
    };
    struct Case { std::string text; bool reads; };
    const Case cases[] = {
        {R"({"photos":[{"id":"a"}],"photos":[]})", false},
        {R"({"a":1,"b":2,"a":1})", false},                        // even with the same value
        {R"({"x":[{"id":"a","id":"b"}]})", false},                // deep inside
        {R"([{"k":1},{"k":{"k":1,"n":{"k":2,"k":3}}}])", false},
        {R"({"a":1,"\u0061":2})", false},                         // the same key spelt with an escape
        {R"({"k\udce9":1,"k\udce9":2})", false},                 // the same byte, escaped twice
        {R"({"":1,"":2})", false},
        {R"({"o":{"a":1,"b":2},"o":3})", false},                  // named again after a nested object
        {many(40, R"(,"k0":0)"), false},                          // many members, the first named again
        {many(40, R"(,"k39":0)"), false},                         // ... the last
        {"[" + many(30) + "," + many(30, R"(,"k7":1)") + "]", false},
        {"{\"" + longKey + "\":1,\"" + escapedLongKey + "\":2}", false},
        {nested(int(orv::json::kMaxDepth) - 1, R"({"b":1,"b":2})"), false},
        {R"({"a":1,"A":2,"a\u0301":3})", true},                   // different keys
        {R"({"k":1,"o":{"k":2},"l":[{"k":3},{"k":4}]})", true},   // one key per object
        {R"({"x":{"a":1},"a":2})", true},                         // a nested object's keys are its own
        {R"({"abcdefgh-1-ijklmnop":1,"abcdefgh-2-ijklmnop":2,"abcdefgh-3-ijklmnop":3})", true},  // alike but at the middle
        {many(40), true},
        {"[" + many(30) + "," + many(30) + "," + many(9) + "]", true},  // the same keys in sibling objects
        {"{\"" + longKey + "\":1,\"" + escapedLongKey.substr(0, escapedLongKey.size() - 1) + "y\":2}", true},
        {nested(int(orv::json::kMaxDepth) - 1, R"({"b":1,"a":2})"), true},
        {R"({"s":"a:b\\\":\"c:","t":":","u":"\\"})", true},   // colons and quotes inside strings
        {R"({"p":"x\udce9","q":"\ud800:"})", true},               // escapes the reader mends
        {R"([])", true},
        {R"("a:b")", true},
    };
    for (const auto& c : cases) {
        const auto unique = orv::json::parseUniqueKeys(c.text);
        const auto plain = orv::json::parse(c.text);  // the plain reader picks one
        EXPECT_EQ(unique.has_value(), c.reads) << c.text.substr(0, 80);
        ASSERT_TRUE(plain) << c.text.substr(0, 80);
        if (unique) {
            EXPECT_EQ(*unique, *plain) << c.text.substr(0, 80);
        }
    }
    EXPECT_FALSE(orv::json::parseUniqueKeys(R"({"a":1,"b")"));  // not JSON at all
    EXPECT_FALSE(orv::json::parseUniqueKeys(R"({"a":1} {})"));
}

TEST(JsonParse, NestingUpToTheLimitReads) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(orv::json::parse(nested(orv::json::kMaxDepth)));
    EXPECT_FALSE(orv::json::parse(nested(orv::json::kMaxDepth + 1)));
}

TEST(JsonTopLevelString, ReadsTheMemberWithoutTheRest) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    struct Case { std::string text; std::optional<std::string> id; };
    const Case cases[] = {
        {R"({"callbackId":"c1","action":"x"})", "c1"},
        {R"( { "action" : "x" , "callbackId" : "c\"2\u00e9" } )", "c\"2\xC3\xA9"},
        {R"({"a":{"callbackId":"inner"},"b":["}","{"],"callbackId":"c3"})", "c3"},
        {R"({"x":)" + deep + R"(,"callbackId":"c4"})", "c4"},
        {R"({"callbackId":"c5","x":[1,2)", "c5"},                  // cut after the id
        {R"({"callbackId":"c\ud800"})", "c\xEF\xBF\xBD"},
        {R"({"x":[1,2,"callbackId":"c6"})", std::nullopt},         // cut before it
        {R"({"callbackId":7})", std::nullopt},
        {R"({"other":"c"})", std::nullopt},
        {R"(["callbackId","c"])", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(orv::json::topLevelString(c.text, "callbackId"), c.id) << c.text.substr(0, 60);
}

TEST(JsonWriter, PrettyLayoutIsTheSameValue) {
    struct Case { bj::value v; const char* text; };
    const Case cases[] = {
        {bj::array{}, "[]"},
        {bj::object{}, "{}"},
        {bj::array{1, "a\xFF"}, "[\n  1,\n  \"a\xEF\xBF\xBD\"\n]"},
        {bj::object{{"k", bj::array{bj::object{{"x", 2.5}}, bj::array{}}}},
         "{\n  \"k\": [\n    {\n      \"x\": 2.5\n    },\n    []\n  ]\n}"},
    };
    for (const auto& c : cases) {
        auto text = orv::json::writePretty(c.v);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
    EXPECT_FALSE(orv::json::writePretty(bj::array{1, NAN}));
}
