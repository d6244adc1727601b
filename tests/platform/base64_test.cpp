#include <gtest/gtest.h>

#include <string>

#include "platform/base64.h"

using orv::platform::base64Decode;
using orv::platform::base64Encode;

TEST(Base64, KnownVectorsBothWays) {
    // RFC 4648 section 10, plus bytes that use the last two letters.
    struct Case { std::string bytes, text; };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, EveryByteRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    for (std::size_t n : {256u, 255u, 254u}) EXPECT_EQ(base64Decode(base64Encode(all.substr(0, n))), all.substr(0, n));
}

TEST(Base64, DamagedTextIsRefused) {
    // A camera frame cut short, a line break, a URL-safe alphabet, padding
    // that is not at the end, or padding whose spare bits are set: refused,
    // never decoded to something else.
    for (const char* text : {"Zm9", "Zm9vY", "Zm9v\nYmFy", "Zm9v YmFy", "Zm-_", "Zg==Zm8=", "Z===", "====",
                             "Zh==", "Zm9=", "Zm=v", "\xc3\xa9\xc3\xa9"})
        EXPECT_FALSE(base64Decode(text).has_value()) << text;
    EXPECT_FALSE(base64Decode(std::string("Zm9\0", 4)).has_value());
}
