// Numbers as cache keys write them: the same text in every locale.
#include "platform/numbers.h"

#include <clocale>
#include <gtest/gtest.h>
#include <vector>

using namespace orv::platform;

TEST(Numbers, FixedAndPointDecimalTexts) {
    struct Fixed { double v; int decimals; const char* text; };
    const Fixed fixed[] = {
        {0.5, 0, "0"},            // printf's rounding of the exact binary value
        {1.5, 0, "2"},
        {-0.0001, 3, "-0.000"},   // a rounded negative keeps its sign
        {1234.5678, 2, "1234.57"},
        {0.1, 4, "0.1000"},
        {-2.0, 5, "-2.00000"},
        {1e20, 1, "100000000000000000000.0"},
    };
    struct Point { double v; const char* text; };
    const Point points[] = {
        {0.0, "0.0"}, {-0.0, "0.0"}, {2.0, "2.0"}, {0.1, "0.1"}, {-3.25, "-3.25"}, {1e21, "1000000000000000000000.0"},
    };
    const char* locales[] = {"C", "es_ES.UTF-8"};
    for (const char* locale : locales) {
        if (!std::setlocale(LC_ALL, locale)) continue;  // a locale that is not installed
        SCOPED_TRACE(locale);
        for (const auto& c : fixed) EXPECT_EQ(formatFixed(c.v, c.decimals), c.text) << c.v;
        for (const auto& c : points) EXPECT_EQ(pointDecimal(c.v), c.text) << c.v;
        EXPECT_EQ(fixedList(std::vector<double>{}, 3), "");
        EXPECT_EQ(fixedList(std::vector<double>{0.1, -0.25, 1}, 3), "0.100,-0.250,1.000");
    }
    std::setlocale(LC_ALL, "C");
}
