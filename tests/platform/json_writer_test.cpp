#include "platform/json.h"

#include <cmath>
#include <gtest/gtest.h>

namespace bj = boost::json;

TEST(JsonWriter, EscapesAndReplacesInvalidUtf8) {
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nbreak", R"("line\nbreak")"},
        {std::string("\x01", 1), R"("\u0001")"},
        {"\xE2\x80\xA8", R"("\u2028")"},
        {"bad\xFFtail", "\"bad\xEF\xBF\xBDtail\""},
        {"\xC3\xB1", "\"\xC3\xB1\""},
    };
    for (const auto& c : cases) {
        auto s = orv::json::write(bj::value(c.in));
        ASSERT_TRUE(s) << c.in;
        EXPECT_EQ(*s, c.out);
    }
}

TEST(JsonWriter, RefusesNonFiniteNumbersAndKeepsDoublesApart) {
    EXPECT_FALSE(orv::json::write(bj::value(NAN)));
    EXPECT_FALSE(orv::json::write(bj::array{1, INFINITY}));
    EXPECT_EQ(*orv::json::write(bj::object{{"i", 2}, {"d", 2.0}, {"h", 0.5}}), R"({"i":2,"d":2.0,"h":0.5})");
}
