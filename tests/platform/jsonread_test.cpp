/*
 * Tests the readers that take a typed value from a parsed object by key, each with a default.
 * Every case builds its object from JSON text through obj, then runs several readers over the same
 * member so their rules can be compared side by side. A missing member, a wrong type or a value a
 * reader cannot represent all give back the default. Array and map readers give up on the whole
 * member when any one element is the wrong type.
 */
#include "platform/jsonread.h"

#include <cmath>
#include <gtest/gtest.h>

#include "platform/json.h"

namespace bj = boost::json;
using namespace orv::json;

namespace {
// Only for texts that parse to an object: the optional from parse is dereferenced unchecked.
bj::object obj(const char* text) { return parse(text)->as_object(); }
}  // namespace

TEST(JsonRead, IntegerAndNumberReads) {
    // -7 marks the default. readInteger takes only whole values that fit int64, so 2.0 counts but
    // 2.5 does not. readTruncated cuts toward zero, so -2.9 gives -2. readNumber takes any number
    // as a double, so 2^64-1 and -9.3e18 give the default only from the two integer readers.
    struct Case { const char* msg; std::int64_t integer; std::int64_t truncated; double number; };
    const Case cases[] = {
        {R"({"n":2})", 2, 2, 2.0},
        {R"({"n":2.0})", 2, 2, 2.0},
        {R"({"n":2.5})", -7, 2, 2.5},
        {R"({"n":-2.9})", -7, -2, -2.9},
        {R"({"n":"2"})", -7, -7, -7.0},      // a digits string is not a number
        {R"({"n":null})", -7, -7, -7.0},
        {R"({"n":true})", -7, -7, -7.0},
        {R"({"n":[2]})", -7, -7, -7.0},
        {R"({})", -7, -7, -7.0},
        {R"({"n":1e300})", -7, -7, 1e300},   // out of range for an integer: the default
        {R"({"n":9223372036854775807})", 9223372036854775807LL, 9223372036854775807LL, 9223372036854775807.0},
        {R"({"n":18446744073709551615})", -7, -7, 18446744073709551615.0},
        {R"({"n":-9.3e18})", -7, -7, -9.3e18},
    };
    for (const auto& c : cases) {
        bj::object o = obj(c.msg);
        EXPECT_EQ(readInteger(o, "n", -7), c.integer) << c.msg;
        EXPECT_EQ(readTruncated(o, "n", -7), c.truncated) << c.msg;
        EXPECT_EQ(readNumber(o, "n", -7.0), c.number) << c.msg;
    }
}

TEST(JsonRead, NonFiniteValuesNeverConvert) {
    // NaN and the infinities cannot be written as JSON text, so they are placed in the object
    // directly.
    bj::object o{{"nan", NAN}, {"inf", INFINITY}, {"ninf", -INFINITY}};
    for (const char* k : {"nan", "inf", "ninf"}) {
        EXPECT_EQ(readInteger(o, k, 5), 5);
        EXPECT_EQ(readTruncated(o, k, 5), 5);
        EXPECT_EQ(readNumber(o, k, 5.0), 5.0);
    }
}

TEST(JsonRead, StringsBooleansFlagsSwitches) {
    // readFlag treats 0.4 as false and 0.5 as true, while readSwitch is true for any non-zero
    // number. Strings and null fall back to each reader's default, and readBool accepts only true
    // and false.
    struct Case { const char* msg; std::string str; bool boolean; bool flag; bool sw; };
    const Case cases[] = {
        {R"({"v":"x"})", "x", false, true, false},   // flag/switch defaults true/false
        {R"({"v":5})", "def", false, true, true},
        {R"({"v":0.4})", "def", false, false, true},
        {R"({"v":0.5})", "def", false, true, true},
        {R"({"v":0})", "def", false, false, false},
        {R"({"v":true})", "def", true, true, true},
        {R"({"v":false})", "def", false, false, false},
        {R"({"v":null})", "def", false, true, false},
    };
    for (const auto& c : cases) {
        bj::object o = obj(c.msg);
        EXPECT_EQ(readString(o, "v", "def"), c.str) << c.msg;
        EXPECT_EQ(readBool(o, "v", false), c.boolean) << c.msg;
        EXPECT_EQ(readFlag(o, "v", true), c.flag) << c.msg;
        EXPECT_EQ(readSwitch(o, "v", false), c.sw) << c.msg;
    }
}

TEST(JsonRead, OneBadElementVoidsTheWholeParameter) {
    // readNumbers reports failure as an empty optional, while the other readers give an empty
    // container.
    bj::object o = obj(R"({"ok":["a","b"],"bad":["a",3],"nums":[1,2.5],"badnums":[1,"2"],
        "map":{"exposure":0.5,"k":2},"badmap":{"exposure":0.5,"mode":"x"},
        "objs":{"a":{},"b":{"x":1}},"badobjs":{"a":{},"b":1}})");
    EXPECT_EQ(readStrings(o, "ok"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(readStrings(o, "bad").empty());
    EXPECT_EQ(readNumbers(o, "nums"), (std::vector<double>{1, 2.5}));
    EXPECT_FALSE(readNumbers(o, "badnums"));
    EXPECT_EQ(readNumberMap(o, "map").size(), 2u);
    EXPECT_TRUE(readNumberMap(o, "badmap").empty());
    EXPECT_EQ(readObjectOfObjects(o, "objs").size(), 2u);
    EXPECT_TRUE(readObjectOfObjects(o, "badobjs").empty());
    EXPECT_TRUE(readStrings(o, "missing").empty());
}
