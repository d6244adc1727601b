// Strict Base64: the artwork embedded in the program is decoded with it, so
// damaged text must come back as none rather than as shorter bytes.
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

TEST(Base64, DecodesStandardTextAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"/+8A", std::string("\xff\xef\x00", 3)},
        {"TQ=", std::nullopt},     // not a multiple of four
        {"T*==", std::nullopt},    // outside the alphabet
        {"TQ==TWFu", std::nullopt},  // padding in the middle
        {"TW Fu", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace orv::platform
