// The engine's small ordered caches: order, eviction, exact-settings hits.
#include "engine/lru_cache.h"

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using namespace orv::engine;

namespace {
class EngineLru : public ::testing::Test {
protected:
    orv::test::TempHome home;
};
}  // namespace

TEST_F(EngineLru, OrderEvictionAndPrefixRemoval) {
    LruCache<int> c(4);
    for (int i = 0; i < 5; ++i) c.put("k" + std::to_string(i), {}, i);
    EXPECT_EQ(c.keys(), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
    EXPECT_EQ(c.get("k1"), 1);  // a hit becomes the most recent
    c.put("k5", {}, 5);
    EXPECT_EQ(c.keys(), (std::vector<std::string>{"k3", "k4", "k1", "k5"}));
    c.put("k3", {}, 33);  // replacing a key moves it to the end
    EXPECT_EQ(c.keys(), (std::vector<std::string>{"k4", "k1", "k5", "k3"}));
    EXPECT_EQ(c.get("k3"), 33);
    EXPECT_EQ(c.eraseWithPrefix("k1"), 1u);
    EXPECT_FALSE(c.get("k1"));

    LruCache<int> fifo(2, /*moveOnHit=*/false);
    fifo.put("a", {}, 1);
    fifo.put("b", {}, 2);
    EXPECT_EQ(fifo.get("a"), 1);
    fifo.put("c", {}, 3);
    EXPECT_EQ(fifo.keys(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(EngineLru, SharedKeyWithOtherSettingsIsAMiss) {
    // Two settings whose key text rounds alike must not serve each other.
    LruCache<int, std::string> c(4);
    c.put("/p|cp10", "10.2", 102);
    EXPECT_FALSE(c.get("/p|cp10", "10.4"));
    EXPECT_EQ(c.get("/p|cp10", "10.2"), 102);
    c.put("/p|cp10", "10.4", 104);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.get("/p|cp10", "10.4"), 104);
    EXPECT_FALSE(c.get("/p|cp10", "10.2"));
}
