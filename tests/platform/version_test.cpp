/*
 * Checks versionEsMayor against a table of pairs, each expecting whether the first string counts
 * as strictly greater, and checks that the build's appVersion is either numbered above 0.0.0 or
 * the literal "dev".
 */
#include "platform/version.h"

#include <gtest/gtest.h>

using namespace orv::platform;

TEST(Version, Comparison) {
    struct Case { const char* a; const char* b; bool greater; };
    const Case cases[] = {
        {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
        {"v1.10", "1.9", true}, {"V1.10", "1.9", true}, {"1.9", "v1.10", false},
        {"1.0", "dev", true}, {"dev", "0", false},
        {"3b.1", "3.0", true}, {"x.5", "0.4", true},
        {" \t2.0\t", "1.99", true}, {"1..2", "1.1", true},
        {"99999999999999999999", "1", false},   // overflow reads as 0
        {"2.0.0.0.1", "2", true},
    };
    // The streamed message names the failing pair, so one line of output shows which table row
    // broke.
    for (const auto& c : cases) EXPECT_EQ(versionEsMayor(c.a, c.b), c.greater) << c.a << " > " << c.b;
    EXPECT_EQ(versionTrozos("v1.2.3b.x"), (std::vector<std::uint64_t>{1, 2, 3, 0}));
}

TEST(Version, BuildVersionIsNumbered) {
    EXPECT_FALSE(appVersion().empty());
    EXPECT_TRUE(versionEsMayor(appVersion(), "0.0.0") || appVersion() == "dev");
}
